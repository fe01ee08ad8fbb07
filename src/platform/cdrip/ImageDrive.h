#pragma once

#include "platform/cdrip/DriveDevice.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cdrip {

class TImageSource;

// A disc image described by a CUE sheet or a cdrdao TOC file, as a drive: its audio is read
// sample for sample from the files the sheet names (raw CD audio in either byte order, WAV, FLAC
// or AIFF), with the silence the sheet adds, so an extraction needs no error correction. Silence
// stands in for a data track's sectors.
class TImageDrive final : public IDriveHandle
{
public:
    ~TImageDrive() override;

    bool ReadToc(TDeviceToc& toc) override;
    // False, with LastError() naming the file and the track, when a file no longer reads.
    bool ReadAudio(int32_t first, int32_t count, uint8_t* data) override;
    TUnitState UnitState() override { return TUnitState::Ready; }
    int MediaChanged() override { return 0; }
    bool SetSpeed(int32_t) override { return true; }
    CdIo_t* Cdio() override { return nullptr; }

    // The sheet, then every file it names.
    const std::vector<std::string>& Files() const { return FFiles; }
    // The CD-Text of the disc (place 0) or of the track at `place` (from 1): CDTEXT_TITLE or
    // CDTEXT_PERFORMER. Empty when the sheet gives none.
    QString Text(int place, int32_t field) const;
    QString LastError() const { return FLastError; }

private:
    friend std::unique_ptr<TImageDrive> OpenImageDrive(const std::string&, QString&);
    TImageDrive() = default;

    struct TSpan
    {
        int64_t DiscFrame = 0;
        int64_t Frames = 0;
        int Source = -1; // -1: silence
        int64_t From = 0;
        int64_t ByteOffset = 0;
    };

    int TrackAt(int32_t sector) const;

    std::vector<std::unique_ptr<TImageSource>> FSources;
    std::vector<TSpan> FSpans;
    TDeviceToc FToc;
    std::vector<std::string> FFiles;
    std::vector<QString> FTitles, FPerformers, FIsrcs; // by place
    QString FLastError;
};

// Whether `path` names a CUE sheet or a TOC file, which the image drive reads.
bool IsImageSheet(const std::string& path);

// Opens the image whose sheet is at `sheet`. Every file it names must be a regular file whose
// length matches the sheet, holding audio that can be read exactly (16-bit 44.1 kHz stereo), and
// every track must be whole CD sectors: otherwise nullptr, with `reason` naming the file and
// line of the sheet where it can.
std::unique_ptr<TImageDrive> OpenImageDrive(const std::string& sheet, QString& reason);

} // namespace cdrip
