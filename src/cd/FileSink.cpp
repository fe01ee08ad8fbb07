#include "cd/FileSink.h"

#include "base/FileErrors.h"
#include "mp3/LameCoder.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

const QString kWriteError = QStringLiteral("Write error");
const QString kEncoderFailure = QStringLiteral("The MP3 encoder could not be started (error %1)");
// %1: the file as the user knows it.
const QString kEncoderError = QStringLiteral("The MP3 encoder failed (error %2) while writing %1");
const QString kShortWrite = QStringLiteral("only %1 of %2 bytes could be written");

constexpr int kSectorsPerSecond = 75;
constexpr qint64 kWavHeaderSize = 44;

// The header's data size counts end minus start sectors, so a header written before the range is
// read can be exactly right only for a range the library delivers short by one sector. It is
// revised when the range closes; this is only the first guess.
uint32_t DeclaredDataBytes(TPcmLayout layout, int32_t startSector, int32_t endSector)
{
    const int64_t byteRate = int64_t(layout.Channels) * layout.SampleRate * 2;
    const int64_t d = byteRate * (int64_t(endSector) - startSector) / kSectorsPerSecond;
    return uint32_t(std::clamp<int64_t>(d, 0, int64_t(UINT32_MAX) - 36));
}

QByteArray WavHeader(TPcmLayout layout, uint32_t dataBytes)
{
    QByteArray h(kWavHeaderSize, '\0');
    char* p = h.data();
    const uint32_t byteRate = uint32_t(layout.Channels) * layout.SampleRate * 2;
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<uint32_t>(dataBytes + 36, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<uint32_t>(16, p + 16);
    qToLittleEndian<uint16_t>(1, p + 20);
    qToLittleEndian<uint16_t>(layout.Channels, p + 22);
    qToLittleEndian<uint32_t>(layout.SampleRate, p + 24);
    qToLittleEndian<uint32_t>(byteRate, p + 28);
    qToLittleEndian<uint16_t>(uint16_t(layout.Channels * 2), p + 32);
    qToLittleEndian<uint16_t>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<uint32_t>(dataBytes, p + 40);
    return h;
}

// Where the name part of a path begins: after the last separator.
qsizetype NameStart(const QString& fileName)
{
    qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    slash = std::max(
        {slash, fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char(':'))});
#endif
    return slash + 1;
}

// The extension of the name part becomes `extension`, or `extension` is added.
QString WithExtension(const QString& fileName, const QString& extension)
{
    const qsizetype nameStart = NameStart(fileName) - 1;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > nameStart)
        return fileName.left(dot) + extension;
    return fileName + extension;
}

// The system's words begin a sentence; in a message they continue one.

// "Write error", the file as the user knows it, and what the system said.
[[noreturn]] void RaiseWriteError(const QString& shownName, const QFile& file, qint64 written = -1,
                                  qint64 count = 0)
{
    QString reason =
        file.error() != QFileDevice::NoError ? Continued(file.errorString()) : QString();
    if (reason.isEmpty() && written >= 0)
        reason = kShortWrite.arg(written).arg(count);
    QString message = kWriteError + QStringLiteral(": ") + shownName;
    if (!reason.isEmpty())
        message += QStringLiteral(": ") + reason;
    throw ECDRIPError(message);
}

QString CreateReason(const QFile& file)
{
    return CreateFailureReason(file.fileName(), file.errorString());
}

} // namespace

TPcmLayout LayoutOf(TOutputFormat format)
{
    switch (format) {
    case MONO44100:
        return {44100, 1};
    case STEREO22050:
        return {22050, 2};
    case MONO22050:
        return {22050, 1};
    case STEREO11025:
        return {11025, 2};
    case MONO11025:
        return {11025, 1};
    default:
        return {44100, 2};
    }
}

TFileSink::TFileSink(TLameCoder* coder, bool encode, bool wav, TOutputFormat format,
                     std::optional<int> flacLevel)
    : FCoder(encode ? coder : nullptr), FEncode(encode), FWav(wav && !encode && !flacLevel),
      FLayout(LayoutOf(format)), FFlacLevel(encode ? std::nullopt : flacLevel)
{
}

void TFileSink::Open(int32_t readSize)
{
    FReadSize = readSize;
    if (!FCoder)
        return;
    FCoder->SetPCMFormat(FLayout.SampleRate, FLayout.Channels);
    const int32_t result = FCoder->OpenStream();
    if (result != 0)
        throw ECDRIPError(kEncoderFailure.arg(result) + QStringLiteral(": ") +
                          FCoder->RefusedSetting(result));
    FStreamOpen = true;
    FChunkBytes = qint64(FCoder->SamplesPerChunk()) * 2;
    FOutSize = FCoder->OutputBufferSize();
    if (FChunkBytes <= 0 || FOutSize == 0 || FChunkBytes > MaxReadSize)
        throw ECDRIPError(kEncoderFailure.arg(-1) +
                          QStringLiteral(": it asked for chunks of %1 samples and %2 "
                                         "bytes of output, which no stream can use")
                              .arg(FCoder->SamplesPerChunk())
                              .arg(FOutSize));
    // Every chunk's MP3 data is gathered and written at once: one write per delivery.
    FOut.resize(size_t(FOutSize) * size_t(readSize / FChunkBytes + 2));
    // A delivery behind the remainder of one encoder chunk, held as 16-bit words so every
    // encoder chunk inside it is aligned for the encoder.
    FRead.resize(size_t((readSize + FChunkBytes + 1) / 2));
}

void TFileSink::Create(const TRangeFile& file)
{
    // A name without a name part would become a hidden ".mp3" or land in the working folder.
    const bool nameless = NameStart(file.FileName) >= file.FileName.size();
    QString name = file.FileName;
    if (FEncode && !nameless)
        name = WithExtension(name, QStringLiteral(".mp3"));
    else if (FFlacLevel && !nameless)
        name = WithExtension(name, QStringLiteral(".flac"));
    FShownName = file.ShownName.isEmpty() ? name : file.ShownName;
    if (nameless)
        throw EFCreateError(FShownName, QStringLiteral("the name has no file name part"));
    if (file.Handle >= 0) {
        // The caller owns the file (and whatever lock it holds on it); the sink only writes.
        if (!FFile.open(file.Handle, QIODevice::WriteOnly | QIODevice::Unbuffered,
                        QFileDevice::DontCloseHandle))
            throw EFCreateError(FShownName, Continued(FFile.errorString()));
    } else {
        FFile.setFileName(name);
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw EFCreateError(FShownName, CreateReason(FFile));
    }
    FFileOpen = true;
    FFileName = name;
}

void TFileSink::WriteHeader(int32_t startSector, int32_t endSector)
{
    if (FFlacLevel && FFileOpen) {
        // The track's inclusive last sector counts; what is delivered is recorded at the end.
        const uint64_t expected = uint64_t(std::max(endSector - startSector + 1, 0)) *
                                  (FLayout.SampleRate / kSectorsPerSecond);
        TFlacEncoder::TOutput output;
        output.Write = [this](const uint8_t* data, size_t count) {
            FFlacPending.insert(FFlacPending.end(), data, data + count);
        };
        // The stream's metadata is revised in place when it ends.
        output.Seek = [this](uint64_t position) {
            FlushFlac();
            if (!FFile.seek(qint64(position)))
                RaiseWriteError(FShownName, FFile);
        };
        output.Tell = [this] { return uint64_t(FFile.pos()) + FFlacPending.size(); };
        FFlac.Open(FLayout.SampleRate, FLayout.Channels, *FFlacLevel, expected, FReadSize,
                   FShownName, std::move(output));
        FlushFlac();
        return;
    }
    if (!FWav)
        return;
    const QByteArray h = WavHeader(FLayout, DeclaredDataBytes(FLayout, startSector, endSector));
    FFile.write(h);
}

void TFileSink::Deliver(const uint8_t* data, int32_t n)
{
    if (FFlacLevel) {
        FFlac.Encode(data, n);
        FlushFlac();
        FPcmWritten += n;
        return;
    }
    if (!FEncode) {
        Write(data, n);
        FPcmWritten += n;
        return;
    }
    if (!FCoder || n <= 0)
        return;
    uint8_t* base = reinterpret_cast<uint8_t*>(FRead.data());
    std::memcpy(base + FRemainder, data, size_t(n));
    const qint64 total = FRemainder + n;
    const qint64 chunks = total / FChunkBytes;
    qint64 gathered = 0;
    for (qint64 i = 0; i < chunks; ++i) {
        uint32_t bytes = 0;
        const int32_t result =
            FCoder->EncodeChunk(reinterpret_cast<const int16_t*>(base + i * FChunkBytes),
                                FOut.data() + gathered, &bytes);
        // A chunk the encoder lost would leave a gap in the track, and the file would still
        // look whole: what was encoded before it is kept, and the range ends.
        if (result != 0) {
            Write(FOut.data(), gathered);
            FMp3Written += gathered;
            FRemainder = 0;
            throw ECDRIPError(kEncoderError.arg(FShownName, QString::number(result)));
        }
        gathered += std::min<qint64>(bytes, FOutSize);
    }
    Write(FOut.data(), gathered);
    FMp3Written += gathered;
    FRemainder = total - chunks * FChunkBytes;
    if (chunks > 0 && FRemainder > 0)
        std::memmove(base, base + chunks * FChunkBytes, size_t(FRemainder));
}

void TFileSink::EncodeRemainder()
{
    if (!FStreamOpen || !FFileOpen)
        return;
    const qint64 frameBytes = qint64(FLayout.Channels) * 2;
    const qint64 usable = FRemainder - FRemainder % frameBytes;
    FRemainder = 0;
    if (usable <= 0)
        return;
    uint32_t bytes = 0;
    const int32_t result = FCoder->EncodeChunk(reinterpret_cast<const int16_t*>(FRead.data()),
                                               uint32_t(usable / 2), FOut.data(), &bytes);
    if (result != 0)
        throw ECDRIPError(kEncoderError.arg(FShownName, QString::number(result)));
    Write(FOut.data(), std::min<qint64>(bytes, FOutSize));
    FMp3Written += std::min<qint64>(bytes, FOutSize);
}

void TFileSink::Finish(const std::function<void()>& closeRange)
{
    std::exception_ptr failure;
    auto attempt = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    if (FStreamOpen) {
        attempt([&] {
            uint32_t bytes = 0;
            FCoder->FlushStream(FOut.data(), &bytes);
            if (FFileOpen) {
                Write(FOut.data(), std::min<qint64>(bytes, FOutSize));
                FMp3Written += std::min<qint64>(bytes, FOutSize);
            }
        });
        attempt([&] { WriteVBRFrame(); });
        attempt([&] { FCoder->CloseStream(); });
        FStreamOpen = false;
    }
    if (FFlac.IsOpen()) {
        attempt([&] {
            FFlac.Finish();
            FlushFlac();
        });
    }
    if (closeRange)
        attempt(closeRange);
    FRead = {};
    FOut = {};
    if (FFileOpen) {
        attempt([&] { ReviseHeader(); });
        FFile.close();
        FFileOpen = false;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Every file write writes the whole count or fails with the system's reason.
void TFileSink::Write(const void* data, qint64 count)
{
    if (count <= 0)
        return;
    const char* bytes = static_cast<const char*>(data);
    qint64 written = FFile.write(bytes, count);
    // A write that stops part-way carries no reason; the write of the rest that fails outright
    // does (a full disk, a file grown too large).
    while (written > 0 && written < count) {
        const qint64 more = FFile.write(bytes + written, count - written);
        if (more <= 0)
            break;
        written += more;
    }
    if (written != count)
        RaiseWriteError(FShownName, FFile, std::max<qint64>(written, 0), count);
}

void TFileSink::FlushFlac()
{
    // Cleared first: a failed write is not tried again by the next flush.
    std::vector<uint8_t> pending;
    pending.swap(FFlacPending);
    Write(pending.data(), qint64(pending.size()));
    pending.clear();
    FFlacPending.swap(pending);
}

// A VBR stream begins with a placeholder frame; the finished one, known only after the flush,
// replaces it so players see the true length and seek properly.
void TFileSink::WriteVBRFrame()
{
    if (!FFileOpen)
        return;
    const QByteArray frame = FCoder->VBRHeaderFrame();
    if (frame.isEmpty() || frame.size() > FMp3Written)
        return;
    const qint64 end = FFile.pos();
    if (!FFile.seek(0))
        RaiseWriteError(FShownName, FFile);
    Write(frame.constData(), frame.size());
    if (!FFile.seek(end))
        RaiseWriteError(FShownName, FFile);
}

// The finished file declares exactly the PCM it holds: a cancelled range, or the inclusive last
// sector the first guess leaves out, would otherwise leave a header that lies.
void TFileSink::ReviseHeader()
{
    if (!FWav || FFile.size() < kWavHeaderSize)
        return;
    const uint32_t data = uint32_t(std::min<qint64>(FPcmWritten, qint64(UINT32_MAX) - 36));
    char le[4];
    qToLittleEndian<uint32_t>(data + 36, le);
    if (!FFile.seek(4))
        RaiseWriteError(FShownName, FFile);
    Write(le, 4);
    qToLittleEndian<uint32_t>(data, le);
    if (!FFile.seek(40))
        RaiseWriteError(FShownName, FFile);
    Write(le, 4);
}
