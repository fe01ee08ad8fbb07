/*
 * Builds a drive in this process from a CUE sheet or TOC file, so a disc image can be ripped like
 * a disc. OpenImageDrive parses the sheet, opens each named file as a TImageSource (raw samples, a
 * WAV's data chunk read raw, or FLAC and AIFF through libsndfile), lays the sheet's pieces end to
 * end as spans on one frame axis, and derives the table of contents in sectors from where each
 * track's first piece lands. Before handing the drive back it reads every audio track's first and
 * last sector. Refusals are thrown as a QString through Fail and caught in OpenImageDrive, which
 * turns them into `reason` and a null drive. ReadAudio later maps a sector range onto the spans
 * and their sources, filling unrecorded stretches with zeros.
 */
#include "platform/cdrip/ImageDrive.h"

#include "cd/CDRipLibrary.h"
#include "platform/cdrip/ImageSheet.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cdrip {

namespace {

// One frame is a stereo pair of 16-bit samples: 2 channels of 2 bytes.
constexpr int FrameBytes = 4;
constexpr int64_t SectorBytes = FramesPerImageSector * FrameBytes;
// A sheet is a short text.
constexpr qint64 MaxSheetBytes = 1 << 20;
// No CD holds more than 100 minutes.
constexpr int64_t MaxDiscSectors = 100 * 60 * 75;

// Every refusal here travels as a thrown QString; OpenSource adds its sheet line and
// OpenImageDrive catches it, so nothing escapes that function.
[[noreturn]] void Fail(const QString& reason)
{
    throw reason;
}

// Disc time as minutes:seconds:sectors at 75 sectors a second, e.g. sector 4576 gives "01:01:01";
// frames past a whole sector are added as samples.
QString Time(int64_t frames)
{
    const int64_t sectors = frames / FramesPerImageSector;
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(sectors / 4500, 2, 10, QLatin1Char('0'))
                       .arg(sectors / 75 % 60, 2, 10, QLatin1Char('0'))
                       .arg(sectors % 75, 2, 10, QLatin1Char('0'));
    if (frames % FramesPerImageSector != 0)
        text += QStringLiteral(" and %1 samples").arg(frames % FramesPerImageSector);
    return text;
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// pread may return fewer bytes than asked; the loop resumes where it stopped, retries on EINTR and
// fails on an error or at end of file, so true means every byte was read.
bool ReadAt(int fd, void* buffer, size_t bytes, int64_t at)
{
    auto* out = static_cast<char*>(buffer);
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, out, bytes, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        bytes -= size_t(got);
        at += got;
    }
    return true;
}

} // namespace

// One file of an image, read as 16-bit stereo frames.
class TImageSource
{
public:
    virtual ~TImageSource() = default;
    // Frames from a raw file's byte `offset` on; -1 when the file cannot start there.
    virtual int64_t FramesFrom(int64_t offset) const = 0;
    // `frames` frames from `frame` on, little-endian, into `out`.
    virtual bool Read(int64_t offset, int64_t frame, int64_t frames, uint8_t* out) = 0;
    // Name appears in messages; Path is the name actually opened (perhaps the legacy or
    // slash-converted one) and is what the drive's file stamps record.
    QString Name;
    std::string Path; // as opened
};

namespace {

// Raw CD audio (or a WAV's data chunk, which is the same little-endian samples).
class TRawSource final : public TImageSource
{
public:
    // `sectorBytes`: a data track's sector size, whose sectors count but are never read; 0 for
    // audio.
    TRawSource(int fd, int64_t dataStart, int64_t dataBytes, bool bigEndian, int sectorBytes = 0)
        : FFd(fd), FStart(dataStart), FBytes(dataBytes), FBigEndian(bigEndian),
          FSectorBytes(sectorBytes)
    {
    }
    // The source owns the descriptor and closes it when destroyed.
    ~TRawSource() override { ::close(FFd); }

    int64_t FramesFrom(int64_t offset) const override
    {
        // An offset equal to the byte count is allowed and yields 0 frames.
        if (offset > FBytes)
            return -1;
        // A data file counts whole sectors only, e.g. 20480 bytes of 2048-byte sectors from offset
        // 0 count as 10 sectors' worth of frames; a partial sector at the end is dropped.
        if (FSectorBytes > 0)
            return (FBytes - offset) / FSectorBytes * FramesPerImageSector;
        // Audio counts whole frames: 998 bytes left give 249 frames and the last 2 bytes are
        // ignored.
        return (FBytes - offset) / FrameBytes;
    }

    bool Read(int64_t offset, int64_t frame, int64_t frames, uint8_t* out) override
    {
        // offset is relative to FStart (a WAV's data chunk, or 0), and each frame lies 4 bytes on
        // from the one before.
        if (!ReadAt(FFd, out, size_t(frames * FrameBytes), FStart + offset + frame * FrameBytes))
            return false;
        if (FBigEndian) {
            // Big-endian raw audio has the two bytes of each of its frames × 2 samples swapped
            // into place.
            for (int64_t i = 0; i < frames * 2; ++i)
                std::swap(out[2 * i], out[2 * i + 1]);
        }
        return true;
    }

private:
    int FFd;
    int64_t FStart, FBytes;
    bool FBigEndian;
    int FSectorBytes;
};

// FLAC and AIFF through libsndfile, which seeks to the exact sample.
class TSndSource final : public TImageSource
{
public:
    // The source owns both the libsndfile handle and the descriptor; sf_close comes first, since
    // libsndfile was told not to close the descriptor.
    TSndSource(int fd, SNDFILE* file, int64_t frames) : FFd(fd), FFile(file), FFrames(frames) {}
    ~TSndSource() override
    {
        sf_close(FFile);
        ::close(FFd);
    }

    // A decoded file has no byte offsets into its samples, so only an offset of 0 is accepted.
    int64_t FramesFrom(int64_t offset) const override { return offset == 0 ? FFrames : -1; }

    bool Read(int64_t, int64_t frame, int64_t frames, uint8_t* out) override
    {
        // FCursor is where a sequential read would go on, so reading on from the last frame skips
        // the seek; any failure sets it to -1, forcing a seek next time.
        if (frame != FCursor && sf_seek(FFile, frame, SEEK_SET) != frame) {
            FCursor = -1;
            return false;
        }
        auto* samples = reinterpret_cast<short*>(out);
        const sf_count_t got = sf_readf_short(FFile, samples, frames);
        FCursor = got == frames ? frame + frames : -1;
        if (got != frames)
            return false;
        // libsndfile gives native-endian shorts; on a big-endian host they are turned
        // little-endian, as ReadAudio promises.
        if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
            for (int64_t i = 0; i < frames * 2; ++i)
                samples[i] = qToLittleEndian(samples[i]);
        }
        return true;
    }

private:
    int FFd;
    SNDFILE* FFile;
    int64_t FFrames;
    int64_t FCursor = 0;
};

// What a WAV file's header says: where its samples are and how many bytes of them. Anything
// but 16-bit 44.1 kHz stereo PCM is refused: converting it would not give a disc's samples.
void ParseWave(int fd, int64_t size, const QString& name, int64_t& start, int64_t& bytes)
{
    // Chunks begin after the 12-byte RIFF header: its tag, its size and the WAVE form.
    int64_t at = 12;
    bool format = false;
    while (at + 8 <= size) {
        uint8_t header[8];
        if (!ReadAt(fd, header, 8, at))
            break;
        // Each chunk starts with an 8-byte header: a 4-byte id and a little-endian length.
        const uint32_t length = qFromLittleEndian<uint32_t>(header + 4);
        const QByteArray id(reinterpret_cast<const char*>(header), 4);
        if (id == "fmt ") {
            uint8_t fmt[40] = {};
            // Up to 40 bytes of fmt are read, enough for the extensible form; a chunk under 16
            // bytes cannot hold the basic fields.
            if (length < 16 || !ReadAt(fd, fmt, std::min<size_t>(length, sizeof fmt), at + 8))
                Fail(QStringLiteral("%1 has a broken WAV header").arg(name));
            uint16_t tag = qFromLittleEndian<uint16_t>(fmt);
            // WAVE_FORMAT_EXTENSIBLE carries the real format in its sub-format's first bytes.
            if (tag == 0xFFFE && length >= 40)
                tag = qFromLittleEndian<uint16_t>(fmt + 24);
            // Channels, sample rate and bits per sample sit at the standard offsets 2, 4 and 14 of
            // the fmt chunk.
            const uint16_t channels = qFromLittleEndian<uint16_t>(fmt + 2);
            const uint32_t rate = qFromLittleEndian<uint32_t>(fmt + 4);
            const uint16_t bits = qFromLittleEndian<uint16_t>(fmt + 14);
            if (tag != 1 || channels != 2 || rate != 44100 || bits != 16)
                Fail(QStringLiteral("%1 holds %2-bit %3 Hz audio in %4 channels (format %5); "
                                    "a CD holds 16-bit 44100 Hz stereo PCM")
                         .arg(name)
                         .arg(bits)
                         .arg(rate)
                         .arg(channels)
                         .arg(tag));
            format = true;
        } else if (id == "data") {
            if (!format)
                Fail(QStringLiteral("%1 has no WAV format before its audio").arg(name));
            // The samples follow the data chunk's 8-byte header; they must lie within the file and
            // be whole 4-byte frames.
            start = at + 8;
            bytes = length;
            if (start + bytes > size)
                Fail(QStringLiteral("%1 is cut short: its header promises %2 bytes of audio, the "
                                    "file holds %3")
                         .arg(name)
                         .arg(bytes)
                         .arg(size - start));
            if (bytes % FrameBytes != 0)
                Fail(QStringLiteral("%1 holds %2 bytes of audio, not whole stereo samples")
                         .arg(name)
                         .arg(bytes));
            return;
        }
        // Chunks are padded to even length, e.g. a 5-byte chunk at 36 puts the next at 36 + 8 + 5
        // + 1 = 50.
        at += 8 + int64_t(length) + (length & 1);
    }
    // Reached when the chunks run out, or a header does not read, before any data chunk.
    Fail(QStringLiteral("%1 has no WAV audio in it").arg(name));
}

std::unique_ptr<TImageSource> OpenSndfile(int fd, const QString& name)
{
    SF_INFO info{};
    // The descriptor stays ours, so that it is closed once whether libsndfile takes the file
    // or not.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, 0);
    if (file == nullptr) {
        ::close(fd);
        Fail(QStringLiteral("%1 cannot be decoded: %2")
                 .arg(name, QString::fromLocal8Bit(sf_strerror(nullptr))));
    }
    // Only 16-bit integer PCM in 2 channels at 44100 Hz passes; the bit count is worked out for
    // the message, 0 meaning a non-integer subtype.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int bits = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 8
                     : subtype == SF_FORMAT_PCM_16                              ? 16
                     : subtype == SF_FORMAT_PCM_24                              ? 24
                     : subtype == SF_FORMAT_PCM_32                              ? 32
                                                                                : 0;
    if (bits != 16 || info.channels != 2 || info.samplerate != 44100) {
        sf_close(file);
        ::close(fd);
        Fail(QStringLiteral("%1 holds %2 %3 Hz audio in %4 channels; a CD holds 16-bit 44100 Hz "
                            "stereo")
                 .arg(name,
                      bits > 0 ? QStringLiteral("%1-bit").arg(bits) : QStringLiteral("non-integer"))
                 .arg(info.samplerate)
                 .arg(info.channels));
    }
    // A frame count of zero or less, or longer than 100 minutes, is not believed.
    if (info.frames <= 0 || info.frames > MaxDiscSectors * FramesPerImageSector) {
        sf_close(file);
        ::close(fd);
        Fail(QStringLiteral("%1 does not tell its length").arg(name));
    }
    return std::make_unique<TSndSource>(fd, file, int64_t(info.frames));
}

// Opens one file of the sheet as what its first bytes show it is.
std::unique_ptr<TImageSource> OpenSource(const TSheetFile& file, const QString& sheetName)
{
    // Every reason from here is prefixed with the sheet's name and the line that named the file,
    // e.g. "disc.cue:4: ".
    const QString where = QStringLiteral("%1:%2: ").arg(sheetName).arg(file.Line);
    try {
        // Not blocking: a named pipe must be refused, not waited on.
        std::string path = file.Path;
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A missing file is looked for under its legacy name, then with backslashes turned into
        // slashes; each later try runs only when the earlier one found nothing.
        if (fd < 0 && errno == ENOENT && !file.LegacyPath.empty()) {
            path = file.LegacyPath;
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        // A sheet written on Windows may name a file in a subfolder with backslashes.
        if (fd < 0 && errno == ENOENT && file.Path.find('\\') != std::string::npos) {
            path = file.Path;
            std::replace(path.begin(), path.end(), '\\', '/');
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT)
                path = file.Path;
        }
        if (fd < 0) {
            // errno is saved first, since building the message may change it.
            const int error = errno;
            Fail(
                error == ENOENT
                    ? QStringLiteral("%1 does not exist").arg(file.Name)
                    : QStringLiteral("%1 cannot be read (%2)").arg(file.Name, SystemReason(error)));
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            // Reading a pipe or a device for a disc's sectors would wait for ever or never end.
            Fail(QStringLiteral("%1 is %2, not a regular file")
                     .arg(file.Name, S_ISFIFO(st.st_mode)  ? QStringLiteral("a named pipe")
                                     : S_ISDIR(st.st_mode) ? QStringLiteral("a folder")
                                     : S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)
                                         ? QStringLiteral("a device")
                                         : QStringLiteral("something else")));
        }
        uint8_t magic[12] = {};
        // A file under 12 bytes, or whose first bytes do not read, gets an empty signature that
        // matches no kind and is read as raw.
        const bool head = st.st_size >= 12 && ReadAt(fd, magic, sizeof magic, 0);
        const QByteArray m(reinterpret_cast<const char*>(magic), head ? 12 : 0);
        const bool wave = m.startsWith("RIFF") && m.mid(8, 4) == "WAVE";
        const bool decoded = m.startsWith("fLaC") || m.startsWith("ID3") ||
                             (m.startsWith("FORM") && (m.mid(8, 4) == "AIFF"));
        std::unique_ptr<TImageSource> source;
        // A raw file that turns out to be WAV or FLAC is read as what it is: its header is not
        // audio. A data track's file is taken as it is.
        if (wave && !file.Data) {
            int64_t start = 0, bytes = 0;
            // ParseWave throws without closing fd, so the descriptor is closed here before the
            // reason goes on.
            try {
                ParseWave(fd, st.st_size, file.Name, start, bytes);
            } catch (...) {
                ::close(fd);
                throw;
            }
            // The WAV's data chunk is then read as little-endian raw audio.
            source = std::make_unique<TRawSource>(fd, start, bytes, false);
        } else if (decoded && !file.Data) {
            // OpenSndfile closes fd itself when it refuses the file.
            source = OpenSndfile(fd, file.Name);
        } else if (file.Type == TSheetFileType::Decoded) {
            ::close(fd);
            // The sheet called the file decoded audio, but its first bytes are none of the kinds
            // read here.
            Fail(QStringLiteral("%1 is not a WAV, FLAC or AIFF file").arg(file.Name));
        } else if (m.startsWith("RIFF") || m.startsWith("RF64") || m.startsWith("FORM") ||
                   m.startsWith("OggS")) {
            ::close(fd);
            // Other RIFF, RF64, FORM and Ogg containers are refused rather than read raw, which
            // would play their headers and encoded data as samples.
            Fail(QStringLiteral("%1 is an audio file of a kind that cannot be read exactly")
                     .arg(file.Name));
        } else if (file.SectorBytes != 0 && file.SectorBytes != SectorBytes) {
            // Data sectors: only their count matters.
            if (st.st_size % file.SectorBytes != 0) {
                ::close(fd);
                Fail(QStringLiteral("%1 is not whole %2-byte sectors: it holds %3 bytes")
                         .arg(file.Name)
                         .arg(file.SectorBytes)
                         .arg(st.st_size));
            }
            // A data file is kept whole with its sector size, so FramesFrom counts its sectors.
            source = std::make_unique<TRawSource>(fd, 0, st.st_size, false, file.SectorBytes);
        } else {
            // Anything else is raw audio, byte-swapped when the sheet calls it big-endian.
            source = std::make_unique<TRawSource>(fd, 0, st.st_size,
                                                  file.Type == TSheetFileType::RawBig);
        }
        source->Name = file.Name;
        source->Path = path;
        return source;
    } catch (const QString& reason) {
        // The caught reason is rethrown with the sheet line in front.
        Fail(where + reason);
    }
}

} // namespace

TImageDrive::~TImageDrive() = default;

bool IsImageSheet(const std::string& path)
{
    const auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        // The path must be longer than the suffix, so a file named just ".cue" is not a sheet.
        return path.size() > n && strncasecmp(path.c_str() + path.size() - n, suffix, n) == 0;
    };
    return ends(".cue") || ends(".toc");
}

std::unique_ptr<TImageDrive> OpenImageDrive(const std::string& sheetPath, QString& reason)
{
    const size_t slash = sheetPath.rfind('/');
    // folder keeps its trailing slash, or is empty for a bare name, and is handed to the parser
    // with the sheet's name.
    const std::string folder =
        slash == std::string::npos ? std::string() : sheetPath.substr(0, slash + 1);
    const QString name = QFile::decodeName(QByteArray::fromStdString(
        slash == std::string::npos ? sheetPath : sheetPath.substr(slash + 1)));
    // Opened without blocking and checked with fstat on the same descriptor, so a named pipe is
    // refused rather than waited on.
    const int fd = ::open(sheetPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // A sheet over MaxSheetBytes (1 MiB) is refused before anything is read.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxSheetBytes) {
        reason = fd < 0 ? QStringLiteral("%1 cannot be read (%2)").arg(name, SystemReason(errno))
                 : S_ISREG(st.st_mode) ? QStringLiteral("%1 is too long for a sheet").arg(name)
                                       : QStringLiteral("%1 is not a regular file").arg(name);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    // An empty sheet counts as read; whether it holds a disc is left to the parser.
    const bool read = ReadAt(fd, bytes.data(), size_t(bytes.size()), 0) || bytes.isEmpty();
    ::close(fd);
    if (!read) {
        reason = QStringLiteral("%1 cannot be read").arg(name);
        return nullptr;
    }
    TSheet sheet;
    // Any name not ending in .cue, in any case, goes to the TOC parser.
    const bool cue = strncasecmp(sheetPath.c_str() + sheetPath.size() - 4, ".cue", 4) == 0;
    if (!(cue ? ParseCueSheet(bytes, folder, name, sheet, reason)
              : ParseTocFile(bytes, folder, name, sheet, reason)))
        return nullptr;

    std::unique_ptr<TImageDrive> drive(new TImageDrive);
    try {
        // FFiles lists the sheet, then each file as actually opened; CheckImages stamps these to
        // notice a changed image.
        drive->FFiles.push_back(sheetPath);
        for (const TSheetFile& file : sheet.Files) {
            drive->FSources.push_back(OpenSource(file, name));
            drive->FFiles.push_back(drive->FSources.back()->Path);
        }
        // Silence before the first track is the lead-in's pre-gap, which no disc addresses.
        size_t firstPiece = 0;
        // Only fileless pieces before the first track's start that are not a session gap are
        // skipped; their pieceStart stays 0 and they take no disc time.
        while (firstPiece < sheet.Tracks[0].StartPiece && sheet.Pieces[firstPiece].File < 0 &&
               !sheet.Pieces[firstPiece].SessionGap)
            ++firstPiece;
        // The extra last entry holds the disc's total frames.
        std::vector<int64_t> pieceStart(sheet.Pieces.size() + 1, 0);
        int64_t disc = 0;
        for (size_t p = firstPiece; p < sheet.Pieces.size(); ++p) {
            const TSheetPiece& piece = sheet.Pieces[p];
            pieceStart[p] = disc;
            TImageDrive::TSpan span;
            span.DiscFrame = disc;
            span.Frames = piece.Frames;
            if (piece.File >= 0) {
                const TImageSource& source = *drive->FSources[size_t(piece.File)];
                // Example: a file of 1000 frames from the piece's byte offset, read from frame
                // 300, leaves 700; a piece of 800 frames is refused, and one of unknown length
                // (Frames < 0) becomes 700.
                const int64_t whole = source.FramesFrom(piece.ByteOffset);
                if (whole < 0)
                    Fail(QStringLiteral("%1:%2: %3 holds less than its byte offset")
                             .arg(name)
                             .arg(piece.Line)
                             .arg(source.Name));
                const int64_t left = whole - piece.From;
                if (left < 0 || (piece.Frames >= 0 && piece.Frames > left))
                    Fail(QStringLiteral("%1:%2: %3 is shorter than the sheet says: it ends at "
                                        "%4, the sheet reads it to %5")
                             .arg(name)
                             .arg(piece.Line)
                             .arg(source.Name, Time(whole),
                                  Time(piece.From + std::max<int64_t>(piece.Frames, 0))));
                if (piece.Frames < 0)
                    span.Frames = left;
                // Only audio pieces name a source to read; a data piece's span takes disc time but
                // keeps its default source.
                if (piece.Audio)
                    span.Source = piece.File;
                span.From = piece.From;
                span.ByteOffset = piece.ByteOffset;
            }
            disc += span.Frames;
            // The disc as a whole may not exceed 100 minutes.
            if (disc > MaxDiscSectors * FramesPerImageSector)
                Fail(QStringLiteral("%1: it lasts longer than any CD").arg(name));
            // Spans of no frames are not stored, so ReadAudio only ever meets spans that hold
            // time.
            if (span.Frames > 0)
                drive->FSpans.push_back(span);
        }
        pieceStart[sheet.Pieces.size()] = disc;

        TDeviceToc& toc = drive->FToc;
        toc.FirstTrack = sheet.Tracks[0].Number;
        for (size_t t = 0; t < sheet.Tracks.size(); ++t) {
            const TSheetTrack& track = sheet.Tracks[t];
            // A track runs from its first piece's disc position to the next track's, the last one
            // to the disc's end.
            const int64_t start = pieceStart[track.StartPiece];
            const int64_t end =
                t + 1 < sheet.Tracks.size() ? pieceStart[sheet.Tracks[t + 1].StartPiece] : disc;
            // A CD's tracks are whole sectors; audio that is not was never on one, and cannot be
            // cut into its tracks exactly.
            if (start % FramesPerImageSector != 0 || end % FramesPerImageSector != 0)
                Fail(QStringLiteral("%1:%2: track %3 %4 at %5, inside a CD sector: the audio is "
                                    "not whole sectors")
                         .arg(name)
                         .arg(track.Line)
                         .arg(track.Number)
                         .arg(start % FramesPerImageSector != 0 ? QStringLiteral("starts")
                                                                : QStringLiteral("ends"),
                              Time(start % FramesPerImageSector != 0 ? start : end)));
            // A track whose next track starts at the same position, or earlier, holds nothing.
            if (end <= start)
                Fail(QStringLiteral("%1:%2: track %3 holds no audio")
                         .arg(name)
                         .arg(track.Line)
                         .arg(track.Number));
            toc.Tracks.push_back({int32_t(start / FramesPerImageSector), track.Audio});
            // Each session track overwrites the last-session start, so it ends at the start of the
            // last such track.
            if (track.NewSession)
                toc.LastSessionStart = int32_t(start / FramesPerImageSector);
        }
        // The lead-out follows the last frame; the last track's end check already made it a whole
        // sector.
        toc.LeadOut = int32_t(disc / FramesPerImageSector);

        // Index 0 of each text list is the disc, then one entry per track in sheet order; the disc
        // has no ISRC, so its slot is empty.
        drive->FTitles.push_back(sheet.Title);
        drive->FPerformers.push_back(sheet.Performer);
        drive->FIsrcs.emplace_back();
        for (const TSheetTrack& track : sheet.Tracks) {
            drive->FTitles.push_back(track.Title);
            drive->FPerformers.push_back(track.Performer);
            drive->FIsrcs.push_back(QString::fromLatin1(track.Isrc));
        }

        // Every audio track's first and last sectors must read, as the sheet claims: a FLAC
        // file cut short still says how long it was.
        std::vector<uint8_t> sector(SectorBytes);
        for (size_t t = 0; t < toc.Tracks.size(); ++t) {
            if (!toc.Tracks[t].Audio)
                continue;
            const int32_t last =
                (t + 1 < toc.Tracks.size() ? toc.Tracks[t + 1].Start : toc.LeadOut) - 1;
            // The reads go through ReadAudio itself, so a failure leaves its reason in FLastError
            // for the message.
            if (!drive->ReadAudio(toc.Tracks[t].Start, 1, sector.data()) ||
                !drive->ReadAudio(last, 1, sector.data()))
                Fail(name + QStringLiteral(": ") + drive->FLastError);
        }
    } catch (const QString& why) {
        reason = why;
        return nullptr;
    }
    return drive;
}

bool TImageDrive::ReadToc(TDeviceToc& toc)
{
    // The table was built once at open and never changes, so this always succeeds.
    toc = FToc;
    return true;
}

int TImageDrive::TrackAt(int32_t sector) const
{
    // Gives the last track starting at or before `sector`: with FirstTrack 1 and starts 0, 1000
    // and 2500, sector 1200 gives 2 and any sector before 1000 gives 1.
    int number = FToc.FirstTrack;
    for (size_t t = 1; t < FToc.Tracks.size() && FToc.Tracks[t].Start <= sector; ++t)
        number = FToc.FirstTrack + int(t);
    return number;
}

bool TImageDrive::ReadAudio(int32_t first, int32_t count, uint8_t* data)
{
    // The range is checked in sectors against the lead-out; the failure text is left in
    // FLastError.
    if (first < 0 || count <= 0 || first + count > FToc.LeadOut) {
        FLastError = QStringLiteral("sectors %1 to %2 lie outside the disc")
                         .arg(first)
                         .arg(first + count - 1);
        return false;
    }
    int64_t frame = int64_t(first) * FramesPerImageSector;
    const int64_t end = int64_t(first + count) * FramesPerImageSector;
    // upper_bound finds the first span starting after `frame`; stepping back gives the span
    // holding it, or the one before a gap.
    auto span = std::upper_bound(FSpans.begin(), FSpans.end(), frame,
                                 [](int64_t f, const TSpan& s) { return f < s.DiscFrame; });
    if (span != FSpans.begin())
        --span;
    uint8_t* out = data;
    while (frame < end) {
        // Past the last span, or before the current one, lies unrecorded time such as the gap
        // between sessions, which reads as zeros up to the next span or the end.
        if (span == FSpans.end() || frame < span->DiscFrame) {
            // Between the sessions nothing is recorded.
            const int64_t gapEnd = span == FSpans.end() ? end : std::min(end, span->DiscFrame);
            std::memset(out, 0, size_t(gapEnd - frame) * FrameBytes);
            out += (gapEnd - frame) * FrameBytes;
            frame = gapEnd;
            continue;
        }
        const int64_t within = frame - span->DiscFrame;
        // E.g. spans at frame 0 (100 frames) and 150 (50 frames), reading 90 to 160: 10 frames of
        // the first; n is then 0, so the second is taken; 50 zeros for 100 to 150; then 10 frames
        // of the second.
        const int64_t n = std::min(end, span->DiscFrame + span->Frames) - frame;
        if (n <= 0) {
            ++span;
            continue;
        }
        // A span without a source, a data track's, reads as zeros.
        if (span->Source < 0) {
            std::memset(out, 0, size_t(n) * FrameBytes);
        } else if (!FSources[size_t(span->Source)]->Read(span->ByteOffset, span->From + within, n,
                                                         out)) {
            // The failing position is reported in disc time with the track that holds it.
            const int32_t sector = int32_t(frame / FramesPerImageSector);
            FLastError = QStringLiteral("%1 does not read at %2 (track %3): it was changed or "
                                        "cut short")
                             .arg(FSources[size_t(span->Source)]->Name, Time(frame))
                             .arg(TrackAt(sector));
            return false;
        }
        out += n * FrameBytes;
        frame += n;
    }
    return true;
}

QString TImageDrive::Text(int place, int32_t field) const
{
    // Any field other than title or performer selects the ISRCs; place 0 is the disc and place n
    // the n-th track in sheet order, and a place out of range gives an empty string.
    const std::vector<QString>& texts = field == CDTEXT_TITLE       ? FTitles
                                        : field == CDTEXT_PERFORMER ? FPerformers
                                                                    : FIsrcs;
    return place >= 0 && size_t(place) < texts.size() ? texts[size_t(place)] : QString();
}

} // namespace cdrip
