#pragma once

#include "cd/CDRIP.h"
#include "cd/FlacEncoder.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TLameCoder;

// The PCM a range delivers, as the output format lays it out.
struct TPcmLayout
{
    uint32_t SampleRate;
    uint16_t Channels;
};

TPcmLayout LayoutOf(TOutputFormat format);

// The writing end of one range: its encoder stream, its buffers and its file, as PCM, WAV,
// MP3 or FLAC. Finish() closes everything in the fixed order whatever state the sink reached, so
// every exit leaves a finished file.
class TFileSink
{
public:
    // A chunk larger than this is not a chunk the library could honestly ask for.
    static constexpr int32_t MaxReadSize = 64 * 1024 * 1024;

    // `flacLevel` given (and `encode` false): a FLAC file at that compression level.
    TFileSink(TLameCoder* coder, bool encode, bool wav, TOutputFormat format,
              std::optional<int> flacLevel = std::nullopt);
    TFileSink(const TFileSink&) = delete;
    TFileSink& operator=(const TFileSink&) = delete;

    // Starts the encoder stream and sizes its buffers for deliveries of `readSize` bytes.
    void Open(int32_t readSize);
    // Creates `file` (".mp3" or ".flac" put in for those formats), or takes the caller's open
    // descriptor of it. Raises EFCreateError, naming the file as messages name it.
    void Create(const TRangeFile& file);
    // The name the file was created under; empty before Create.
    const QString& FileName() const { return FFileName; }

    // The header is a first guess, revised at close; a short write of it is noticed by the
    // first PCM write, or by the revision. A FLAC stream starts here, laid out for the range.
    void WriteHeader(int32_t startSector, int32_t endSector);
    // Writes one delivery of `n` bytes. For the encoder it goes behind the remainder the last
    // delivery left, so the stream is cut into the same chunks however the deliveries fall.
    void Deliver(const uint8_t* data, int32_t n);
    // The last few milliseconds that do not fill an encoder chunk still belong to the track.
    void EncodeRemainder();
    // Flush and close the stream, run `closeRange` (the library's side of the range), revise
    // the file's header and close it. Every step runs; the first failure is raised once all of
    // them have.
    void Finish(const std::function<void()>& closeRange);

private:
    void Write(const void* data, qint64 count);
    void WriteVBRFrame();
    void ReviseHeader();
    void FlushFlac();

    TLameCoder* FCoder;
    bool FEncode;
    bool FWav;
    TPcmLayout FLayout;
    qint64 FChunkBytes = 0;
    uint32_t FOutSize = 0;
    qint64 FRemainder = 0;
    qint64 FPcmWritten = 0;
    qint64 FMp3Written = 0;
    bool FStreamOpen = false;
    bool FFileOpen = false;
    std::vector<int16_t> FRead;
    std::vector<uint8_t> FOut;
    QFile FFile;
    QString FFileName;
    QString FShownName;
    // The FLAC stream's frames of one delivery, gathered for one write. Declared after the
    // file, so the stream goes first.
    std::optional<int> FFlacLevel;
    int32_t FReadSize = 0;
    std::vector<uint8_t> FFlacPending;
    TFlacEncoder FFlac;
};
