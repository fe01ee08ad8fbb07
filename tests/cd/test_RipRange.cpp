// Extraction of a sector range to PCM, WAV and MP3, against a scripted ripping library: every
// chunk status, cancel, failures and the order of the calls.
#include "cd/CDRIP.h"
#include "mp3/LameCoder.h"
#include "support/FakeCDRip.h"
#include "support/FileSizeLimit.h"
#include "support/Tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Bytes in one CD audio sector: 588 stereo frames of two 16-bit samples, so 75 sectors make one
// second at 44100 Hz.
constexpr int kSector = 2352;

// Deterministic test audio. Byte i is (7i + 13·seed + i/512) mod 256, so the same call always
// gives the same bytes. Seeds 1, 2 and 3 differ by a nonzero multiple of 13 at every position,
// which lets a test tell which chunk's data reached the file.
QByteArray Pcm(int bytes, int seed = 1)
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[i] = char((i * 7 + seed * 13 + (i >> 9)) & 0xFF);
    return b;
}

// Returns the whole contents of a file, or an empty array when it cannot be opened, so a file that
// was never created compares equal to empty data.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads a little-endian 32-bit value at byte offset at, the way the WAV header stores its sizes
// and rates. There is no bounds check, so at + 4 must lie within b.
uint32_t U32(const QByteArray& b, int at)
{
    return qFromLittleEndian<uint32_t>(b.constData() + at);
}

// Reads a little-endian 16-bit value at byte offset at. There is no bounds check, so at + 2 must
// lie within b.
uint16_t U16(const QByteArray& b, int at)
{
    return qFromLittleEndian<uint16_t>(b.constData() + at);
}

// An encoder library whose output tells what it was given: "c<seq>:<samples>;" per chunk and
// "flush;" at the end, so a test can read the order of the calls back from the file. Its calls
// go into the ripping library's record, beside the library's own.
class TScriptedLameEnc : public lameenc::ILameEncLibrary
{
public:
    // Keeps a reference to the ripping fake, so the fake must outlive this encoder. RipMp3Test
    // meets this by building it from the base fixture's Lib.
    explicit TScriptedLameEnc(TFakeCDRip& log) : FLog(log) {}

    // Result that beInitStream returns. Any other value makes it return before it fills the sample
    // count, buffer size or handle.
    lameenc::BE_ERR InitResult = lameenc::BE_ERR_SUCCESSFUL;
    // Sample count handed back at initialisation. The tests expect the component to cut its PCM
    // into chunks of this many 16-bit values, and to send only the final remainder shorter.
    uint32_t Samples = 1152 * 2;
    uint32_t BufferSize = 64;
    // Bytes that beGetVBRFrame hands back; empty by default.
    QByteArray VBRFrame;
    int FailChunk = -1; // the chunk call, from 0, that fails
    // Copy of the configuration passed to the latest beInitStream. It is recorded even when
    // InitResult makes the call fail.
    lameenc::BE_CONFIG LastConfig{};
    std::vector<uint32_t> Encoded; // samples of every chunk call

    // Rebuilds what the file should hold from the chunk calls that succeeded. For Encoded {2304,
    // 240} it gives "c0:2304;c1:240;flush;". A failed chunk call adds nothing to Encoded, so the
    // text stops before it.
    QByteArray Expected() const
    {
        QByteArray e;
        for (size_t i = 0; i < Encoded.size(); ++i)
            e += "c" + QByteArray::number(qulonglong(i)) + ":" + QByteArray::number(Encoded[i]) +
                 ";";
        return e + "flush;";
    }

    // Leaves every version field zero.
    void beVersion(lameenc::BE_VERSION* version) override { *version = {}; }
    lameenc::BE_ERR beInitStream(const lameenc::BE_CONFIG* config, uint32_t* samples,
                                 uint32_t* bufferSize, lameenc::HBE_STREAM* stream) override
    {
        // Recorded in the ripping fake's log, so a test can check where the encoder calls fall
        // among the CR_ calls.
        FLog.Record(QStringLiteral("beInitStream"));
        LastConfig = *config;
        if (InitResult != lameenc::BE_ERR_SUCCESSFUL)
            return InitResult;
        *samples = Samples;
        *bufferSize = BufferSize;
        *stream = 1;
        return lameenc::BE_ERR_SUCCESSFUL;
    }
    lameenc::BE_ERR beEncodeChunk(lameenc::HBE_STREAM, uint32_t samples, const int16_t*,
                                  uint8_t* output, uint32_t* bytes) override
    {
        FLog.Record(QStringLiteral("beEncodeChunk"));
        // Compares the count of successful calls before adding to it. With FailChunk 3, the fourth
        // call fails and Encoded keeps three entries.
        if (int(Encoded.size()) == FailChunk) {
            *bytes = 0;
            return lameenc::BE_ERR_INVALID_HANDLE;
        }
        // The output names the call's index and sample count. For example, the second call with
        // 2304 samples writes "c1:2304;", 8 bytes, well inside the 64-byte BufferSize.
        const QByteArray out = "c" + QByteArray::number(qulonglong(Encoded.size())) + ":" +
                               QByteArray::number(samples) + ";";
        Encoded.push_back(samples);
        std::memcpy(output, out.constData(), size_t(out.size()));
        *bytes = uint32_t(out.size());
        return lameenc::BE_ERR_SUCCESSFUL;
    }
    // Writes the six bytes "flush;" that Expected ends with, after whatever chunks were encoded.
    lameenc::BE_ERR beDeinitStream(lameenc::HBE_STREAM, uint8_t* output, uint32_t* bytes) override
    {
        FLog.Record(QStringLiteral("beDeinitStream"));
        std::memcpy(output, "flush;", 6);
        *bytes = 6;
        return lameenc::BE_ERR_SUCCESSFUL;
    }
    lameenc::BE_ERR beCloseStream(lameenc::HBE_STREAM) override
    {
        FLog.Record(QStringLiteral("beCloseStream"));
        return lameenc::BE_ERR_SUCCESSFUL;
    }
    // Reports the frame's size through bytes before checking room, so a caller whose buffer is too
    // small still learns how many bytes it would need. Only a large enough buffer gets the frame
    // copied.
    lameenc::BE_ERR beGetVBRFrame(lameenc::HBE_STREAM, uint8_t* buffer, uint32_t size,
                                  uint32_t* bytes) override
    {
        *bytes = uint32_t(VBRFrame.size());
        if (size < uint32_t(VBRFrame.size()))
            return lameenc::BE_ERR_BUFFER_TOO_SMALL;
        std::memcpy(buffer, VBRFrame.constData(), size_t(VBRFrame.size()));
        return lameenc::BE_ERR_SUCCESSFUL;
    }

private:
    TFakeCDRip& FLog;
};

// Each test gets a fresh temporary folder, a fake ripping library with one drive, and a component
// built over that fake.
class RipRangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a usable temporary folder every path built by Path would point nowhere, so the
        // test stops here.
        ASSERT_TRUE(Dir.isValid());
        // RipTrack(2) is expected to open sectors 100 to 249. So the list gives the sectors where
        // tracks begin, and 400 ends the last track.
        Lib.Drives.push_back(TFakeCDRip::MakeDrive("FAKE", {0, 100, 250}, 400));
        Lib.ReadSize = 4 * kSector;
        // The component gets the fake's address. Members are destroyed in reverse order, so Lib,
        // declared before Rip, is still alive when Rip is destroyed.
        Rip = std::make_unique<TCDRIP>(nullptr, &Lib);
        // Clears whatever the constructor logged, so each test's CallLog starts with the range's
        // own calls.
        Lib.ClearLog();
    }
    QString Path(const QString& name) const { return Dir.filePath(name); }

    QTemporaryDir Dir;
    TFakeCDRip Lib;
    std::unique_ptr<TCDRIP> Rip;
};

TEST_F(RipRangeTest, BarePcmIsWrittenExactlyAsDelivered)
{
    // 10 sectors plus 100 bytes is not a whole number of sectors. The bare file must still equal
    // the delivered bytes exactly, and the range opened must be 0 to 9 inclusive, as passed.
    const QByteArray pcm = Pcm(10 * kSector + 100);
    Lib.ScriptPcm(pcm, 4 * kSector);
    EXPECT_EQ(Rip->RipRange(0, 9, Path(QStringLiteral("raw.pcm"))),
              Path(QStringLiteral("raw.pcm")));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("raw.pcm"))), pcm);
    EXPECT_EQ(Lib.OpenStart, 0);
    EXPECT_EQ(Lib.OpenEnd, 9);
}

TEST_F(RipRangeTest, TheCallsComeInTheLibrarysOrder)
{
    // Each entry scripts one CR_RipChunk: a status and its data. The jitter entry also gives the
    // two positions that CR_GetLastJitterErrorPosition will report.
    Lib.Script = {{cdrip::CDEX_OK, Pcm(kSector)},
                  {cdrip::CDEX_JITTER_ERROR, Pcm(kSector), 1000, 1005},
                  {cdrip::CDEX_RIPPING_DONE, Pcm(kSector)}};
    Rip->RipRange(0, 2, Path(QStringLiteral("a.pcm")));
    // Parameters are set before opening, and each chunk is followed by its percentage. The jitter
    // position is asked between the jitter chunk and its percentage. The jitter count is asked
    // once after the last chunk, just before closing.
    const QStringList expected = {
        QStringLiteral("CR_SetCDROMParameters"),
        QStringLiteral("CR_OpenRipper"),
        QStringLiteral("CR_RipChunk"),
        QStringLiteral("CR_GetPercentCompleted"),
        QStringLiteral("CR_RipChunk"),
        QStringLiteral("CR_GetLastJitterErrorPosition"),
        QStringLiteral("CR_GetPercentCompleted"),
        QStringLiteral("CR_RipChunk"),
        QStringLiteral("CR_GetPercentCompleted"),
        QStringLiteral("CR_GetNumberOfJitterErrors"),
        QStringLiteral("CR_CloseRipper"),
    };
    EXPECT_EQ(Lib.CallLog, expected);
}

TEST_F(RipRangeTest, WavHeaderIsWrittenFirstAndRevisedToTheDataItHolds)
{
    // The first header counts end minus start sectors; here the library delivers the inclusive
    // range, one sector more, and the finished file must say so.
    QByteArray firstHeader;
    // OnRipChunk runs during the first chunk call, before that chunk's data is written, so the
    // file then holds only the header as first written.
    Lib.OnRipChunk = [&](int call) {
        if (call == 0)
            firstHeader = ReadFile(Path(QStringLiteral("a.wav")));
    };
    const QByteArray pcm = Pcm(2 * kSector);
    Lib.ScriptPcm(pcm, kSector);
    Rip->WriteWAV = true;
    Rip->RipRange(50, 51, Path(QStringLiteral("a.wav")));

    // For 50 to 51, the first header counts 51 − 50 = 1 sector: data size 2352 at offset 40, and
    // RIFF size 2352 + 36 = 2388 at offset 4.
    ASSERT_EQ(firstHeader.size(), 44);
    EXPECT_EQ(U32(firstHeader, 40), 2352u);
    EXPECT_EQ(U32(firstHeader, 4), 2388u);

    const QByteArray wav = ReadFile(Path(QStringLiteral("a.wav")));
    // After revision, the data is 2 × 2352 = 4704 bytes. Offset 40 holds 4704 and offset 4 holds
    // 4704 + 36 = 4740, the size of everything after the first 8 bytes.
    ASSERT_EQ(wav.size(), 44 + pcm.size());
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    // A format chunk of 16 bytes with format tag 1, plain PCM.
    EXPECT_EQ(U32(wav, 16), 16u);
    EXPECT_EQ(U16(wav, 20), 1);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(U32(wav, 40), uint32_t(pcm.size()));
    EXPECT_EQ(U32(wav, 4), uint32_t(pcm.size()) + 36);
    EXPECT_EQ(wav.mid(44), pcm);

    // A library that delivers exactly end minus start sectors matches the first header.
    Lib.ScriptPcm(Pcm(kSector), kSector);
    // The second range reuses 50 to 51 but delivers one sector, so the revised header equals the
    // first one.
    Rip->RipRange(50, 51, Path(QStringLiteral("b.wav")));
    const QByteArray b = ReadFile(Path(QStringLiteral("b.wav")));
    EXPECT_EQ(U32(b, 40), 2352u);
    EXPECT_EQ(U32(b, 4), 2388u);
}

TEST_F(RipRangeTest, WavHeaderDescribesEveryOutputFormatAndReadsInSox)
{
    // Each row pairs an output format with the channel count and sample rate its header must
    // declare.
    const struct
    {
        TOutputFormat Format;
        uint16_t Channels;
        uint32_t Rate;
    } rows[] = {{STEREO44100, 2, 44100}, {MONO44100, 1, 44100},   {STEREO22050, 2, 22050},
                {MONO22050, 1, 22050},   {STEREO11025, 2, 11025}, {MONO11025, 1, 11025}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.Format));
        Rip->SetOutputFormat(row.Format);
        const int perSector = cdrip::BytesPerSector(row.Format);
        Lib.ReadSize = 10 * perSector;
        // Delivers 75 sectors of the row's layout, ten sectors per chunk call.
        Lib.ScriptPcm(Pcm(75 * perSector), 10 * perSector);
        Rip->WriteWAV = true;
        const QString name = Path(QStringLiteral("f%1.wav").arg(int(row.Format)));
        // 1000 to 1075 counts 1075 − 1000 = 75 sectors, the amount delivered, so the header size
        // at offset 40 stays 75 sectors.
        Rip->RipRange(1000, 1075, name);
        const QByteArray wav = ReadFile(name);
        EXPECT_EQ(U16(wav, 22), row.Channels);
        EXPECT_EQ(U32(wav, 24), row.Rate);
        // Byte rate is rate × channels × 2 bytes, and block align is channels × 2. For STEREO22050
        // these are 22050 × 2 × 2 = 88200 and 4.
        EXPECT_EQ(U32(wav, 28), row.Rate * row.Channels * 2);
        EXPECT_EQ(U16(wav, 32), row.Channels * 2);
        EXPECT_EQ(U16(wav, 34), 16);
        EXPECT_EQ(U32(wav, 40), uint32_t(75 * perSector));
        // The check with soxi runs only where soxi is installed; the header fields above are
        // checked either way.
        if (HaveTool(QStringLiteral("soxi"))) {
            const TToolResult r =
                RunTool(QStringLiteral("soxi"), {QStringLiteral("-c"), QStringLiteral("-r"), name});
            EXPECT_EQ(r.ExitCode, 0) << r.Err.constData();
            const TToolResult s = RunTool(QStringLiteral("soxi"), {QStringLiteral("-s"), name});
            // soxi -s counts samples per channel, that is bytes / 2 / channels. With perSector
            // 2352 in stereo this is 75 × 2352 / 2 / 2 = 44100, one second.
            EXPECT_EQ(s.Out.trimmed().toLongLong(), 75 * perSector / 2 / row.Channels);
        }
    }
}

TEST_F(RipRangeTest, StatusOneWritesNothingAndTheLoopGoesOn)
{
    const QByteArray a = Pcm(kSector, 1);
    const QByteArray c = Pcm(kSector, 3);
    // The two error chunks carry seed-2 data that must not reach the file; only a and c are
    // written.
    Lib.Script = {{cdrip::CDEX_OK, a},
                  {cdrip::CDEX_ERROR, Pcm(kSector, 2)},
                  {cdrip::CDEX_ERROR, Pcm(kSector, 2)},
                  {cdrip::CDEX_RIPPING_DONE, c}};
    std::vector<uint16_t> progress;
    Rip->OnProgress = [&](QObject* sender, uint16_t p) {
        EXPECT_EQ(sender, Rip.get());
        progress.push_back(p);
    };
    Rip->RipRange(0, 2, Path(QStringLiteral("a.pcm")));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("a.pcm"))), a + c);
    // Four chunk calls give four reports rising by 25, with the calls that failed included.
    EXPECT_EQ(progress, (std::vector<uint16_t>{25, 50, 75, 100}));
}

TEST_F(RipRangeTest, ADiscThatStopsAnsweringEndsTheRangeWithAnError)
{
    // The script runs out after one good chunk: every later call fails, as a removed disc does.
    Lib.Script = {{cdrip::CDEX_OK, Pcm(kSector)}};
    Rip->WriteWAV = true;
    bool ended = false;
    Rip->OnEndTrack = [&](QObject*, uint16_t) { ended = true; };
    // Replaces the fixture's drive with a single track from sector 0 to 100. SetCDRomNum(0)
    // selects it before the rip, and the log is cleared so only the rip's calls count.
    Lib.Drives[0] = TFakeCDRip::MakeDrive("FAKE", {0}, 100);
    Rip->SetCDRomNum(0);
    Lib.ClearLog();
    try {
        Rip->RipTrack(1, Path(QStringLiteral("gone.wav")));
        FAIL() << "no exception";
    } catch (const ECDRIPError& e) {
        // The message names the track and begins a fixed prefix followed by the reason.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Read error in track 1: ")))
            << qPrintable(e.Message());
    }
    // A track that ends in an error does not report its end.
    EXPECT_FALSE(ended);
    // One good call, then MaxFailedChunks failing calls, the last of which ends the range.
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), 1 + TCDRIP::MaxFailedChunks);
    EXPECT_EQ(Lib.CallLog.last(), QStringLiteral("CR_CloseRipper"));
    // The fake saw the range closed, even though the exception left RipTrack.
    EXPECT_FALSE(Lib.RangeOpen);
    // What was read is kept, in a file that declares it.
    const QByteArray wav = ReadFile(Path(QStringLiteral("gone.wav")));
    EXPECT_EQ(wav.size(), 44 + kSector);
    EXPECT_EQ(U32(wav, 40), uint32_t(kSector));

    // Failures shorter than the bound are only a bad patch.
    std::vector<TFakeCDRip::TChunk> script;
    for (int i = 0; i < TCDRIP::MaxFailedChunks - 1; ++i)
        script.push_back({cdrip::CDEX_ERROR, {}});
    script.push_back({cdrip::CDEX_OK, Pcm(kSector)});
    for (int i = 0; i < TCDRIP::MaxFailedChunks - 1; ++i)
        script.push_back({cdrip::CDEX_ERROR, {}});
    script.push_back({cdrip::CDEX_RIPPING_DONE, Pcm(kSector)});
    Lib.Script = script;
    EXPECT_NO_THROW(Rip->RipTrack(1, Path(QStringLiteral("patchy.wav"))));
    EXPECT_TRUE(ended);
}

TEST_F(RipRangeTest, ALibraryThatNeverDeliversNorFinishesEndsTheRange)
{
    // AfterScript answers every call past the scripted ones: here status OK with no data, which
    // the test expects to count as a failed call.
    Lib.AfterScript = {cdrip::CDEX_OK, {}};
    EXPECT_THROW(Rip->RipRange(0, 9, Path(QStringLiteral("empty.pcm"))), ECDRIPError);
    // No call ever delivers, so the range ends after exactly MaxFailedChunks calls.
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), TCDRIP::MaxFailedChunks);
}

TEST_F(RipRangeTest, FailuresThatLastTooLongEndTheRange)
{
    // Few calls, but each takes long: the wall-clock bound ends it.
    Lib.Script = {{cdrip::CDEX_OK, Pcm(kSector)}};
    // From the second call on, each call sleeps a third of MaxFailedMilliseconds. The time bound
    // is therefore reached after about three failing calls, whatever MaxFailedChunks is.
    Lib.OnRipChunk = [](int call) {
        if (call > 0)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(TCDRIP::MaxFailedMilliseconds / 3));
    };
    EXPECT_THROW(Rip->RipRange(0, 9, Path(QStringLiteral("slow.pcm"))), ECDRIPError);
    // One good call plus at most four slow ones; by the fourth, the failures have lasted past the
    // bound.
    EXPECT_LE(Lib.Count(QStringLiteral("CR_RipChunk")), 1 + 4);
}

TEST_F(RipRangeTest, JitterErrorsAreLoggedAndTheirDataKept)
{
    const QByteArray a = Pcm(kSector, 1);
    const QByteArray b = Pcm(kSector, 2);
    // The trailing entries give the start and end that CR_GetLastJitterErrorPosition reports for
    // each jitter chunk; the second start is −1.
    Lib.Script = {{cdrip::CDEX_JITTER_ERROR, a, 1000, 1005},
                  {cdrip::CDEX_JITTER_ERROR, b, -1, 7},
                  {cdrip::CDEX_RIPPING_DONE, {}}};
    // The value CR_GetNumberOfJitterErrors reports, which the component is expected to copy into
    // JitterErrors.
    Lib.JitterErrorCount = 2;
    // An entry left from before must survive: the range appends to JitterLog rather than replacing
    // it.
    Rip->JitterLog << QStringLiteral("earlier");
    Rip->RipRange(0, 1, Path(QStringLiteral("j.pcm")));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("j.pcm"))), a + b);
    // Each jitter chunk adds one "start end" line. The −1 start is expected as 4294967295, its
    // value read as an unsigned 32-bit number.
    EXPECT_EQ(Rip->JitterLog, (QStringList{QStringLiteral("earlier"), QStringLiteral("1000 1005"),
                                           QStringLiteral("4294967295 7")}));
    EXPECT_EQ(Rip->JitterErrors, 2);
}

TEST_F(RipRangeTest, StatusFourEndsTheRangeWithItsData)
{
    // The done status's own data is written and reading stops; the OK chunk scripted after it is
    // never asked for.
    Lib.Script = {{cdrip::CDEX_RIPPING_DONE, Pcm(kSector)}, {cdrip::CDEX_OK, Pcm(kSector)}};
    Rip->RipRange(0, 1, Path(QStringLiteral("a.pcm")));
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), 1);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("a.pcm"))), Pcm(kSector));
}

TEST_F(RipRangeTest, CancelFromAnEventEndsAfterTheCurrentChunk)
{
    Lib.ScriptPcm(Pcm(20 * kSector), kSector);
    Rip->WriteWAV = true;
    // An event the window runs while the first chunk is read.
    Lib.OnRipChunk = [this](int) { Rip->AbortRip(); };
    Rip->RipRange(0, 19, Path(QStringLiteral("c.wav")));
    // Cancelling raises no exception; the flag stays set after the range returns.
    EXPECT_TRUE(Rip->Aborted);
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), 1);
    EXPECT_EQ(Lib.CallLog.last(), QStringLiteral("CR_CloseRipper"));
    const QByteArray wav = ReadFile(Path(QStringLiteral("c.wav")));
    EXPECT_EQ(wav.size(), 44 + kSector);
    EXPECT_EQ(U32(wav, 40), uint32_t(kSector)); // declares what it holds, not the whole range

    // The next range starts afresh.
    Lib.OnRipChunk = nullptr;
    // A second range on the same component, with the abort handler removed.
    Lib.ScriptPcm(Pcm(2 * kSector), kSector);
    Rip->RipRange(0, 1, Path(QStringLiteral("d.wav")));
    // Aborted is cleared when a new range starts, and all of the new range's sectors are written.
    EXPECT_FALSE(Rip->Aborted);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("d.wav"))).size(), 44 + 2 * kSector);
}

TEST_F(RipRangeTest, ARangeThatNeverOpensCreatesNothingAndSaysWhy)
{
    // Every CR_OpenRipper call reports an error.
    Lib.OpenStatus = cdrip::CDEX_ERROR;
    bool progressed = false;
    Rip->OnProgress = [&](QObject*, uint16_t) { progressed = true; };
    try {
        Rip->RipRange(0, 9, Path(QStringLiteral("none.wav")));
        ADD_FAILURE() << "no exception";
    } catch (const ECDRIPError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The drive could not be opened")));
    }
    // No file exists, since the range never opened; no progress is reported either.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("none.wav"))));
    EXPECT_FALSE(progressed);
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_OpenRipper")), 1) << "an image is not waited for";
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), 0);
}

TEST_F(RipRangeTest, ADriveBecomingReadyIsWaitedFor)
{
    // Spin-up time 2 for this drive. The never-ready case below expects the component to give up
    // after 2 to 4 seconds.
    Lib.Drives[0].Params.nSpinUpTime = 2;
    Rip->SetCDRomNum(0);
    // Not ready for about half a second, then the range opens and reads.
    Lib.OpenFailures = 5;
    Lib.ScriptPcm(Pcm(2 * kSector), kSector);
    Rip->RipRange(0, 1, Path(QStringLiteral("late.pcm")));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("late.pcm"))).size(), 2 * kSector);
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_OpenRipper")), 6);

    // Never ready: given up after the drive's own limit. Aborted while waiting: no message.
    Lib.OpenStatus = cdrip::CDEX_ERROR;
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(Rip->RipRange(0, 1, Path(QStringLiteral("never.pcm"))), ECDRIPError);
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_LT(clock.elapsed(), 4000);
    // The abort comes from a Qt timer, so it can fire only if the wait runs the event loop. The
    // range then returns without an exception, well before the 2-second limit, and still creates
    // no file.
    QTimer::singleShot(300, [&] { Rip->AbortRip(); });
    clock.restart();
    EXPECT_NO_THROW(Rip->RipRange(0, 1, Path(QStringLiteral("never.pcm"))));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("never.pcm"))));
}

TEST_F(RipRangeTest, RefusedParametersRaiseBeforeAnythingOpens)
{
    // Refused parameters end the rip with this exact message. They end it before any open and
    // before any file exists.
    Lib.SetParamsStatus = cdrip::CDEX_ERROR;
    try {
        Rip->RipRange(0, 9, Path(QStringLiteral("x.wav")));
        FAIL() << "no exception";
    } catch (const ECDRIPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid CD-ROM parameters"));
    }
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_OpenRipper")), 0);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("x.wav"))));
}

TEST_F(RipRangeTest, TheReadOffsetReachesTheLibraryAndOneNoDriveHasIsRefused)
{
    // A negative offset reaches the library as nOffsetStart unchanged.
    Rip->ReadOffset = -667;
    Lib.Script = {{cdrip::CDEX_RIPPING_DONE, Pcm(kSector, 1)}};
    Rip->RipRange(0, 9, Path(QStringLiteral("a.wav")));
    EXPECT_EQ(Lib.LastSetParams.nOffsetStart, -667);
    // 66700 is refused with a message naming it. The open count stays at the 1 from the first
    // range, so the check comes before opening, and b.wav is never made.
    Rip->ReadOffset = 66700;
    try {
        Rip->RipRange(0, 9, Path(QStringLiteral("b.wav")));
        FAIL() << "no exception";
    } catch (const ECDRIPError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The read offset 66700 is not one")));
    }
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_OpenRipper")), 1);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b.wav"))));
}

TEST_F(RipRangeTest, AFileThatCannotBeCreatedClosesTheRangeFirst)
{
    Lib.ScriptPcm(Pcm(kSector), kSector);
    const QString name = Path(QStringLiteral("no/such/folder/x.wav"));
    try {
        // The folder does not exist, so the message names that folder. The ripper is closed again
        // before any chunk call.
        Rip->RipRange(0, 0, name);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot create file ") + name + QStringLiteral(": the folder ") +
                      Path(QStringLiteral("no/such/folder")) + QStringLiteral(" does not exist"));
    }
    EXPECT_EQ(Lib.CallLog.last(), QStringLiteral("CR_CloseRipper"));
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), 0);

    // A title longer than a file name may be says so, in the bytes the file system counts.
    const QString tooLong = Path(QString(150, QChar(0xE9)) + QStringLiteral(".wav"));
    try {
        Rip->RipRange(0, 0, tooLong);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot create file ") + tooLong +
                                   QStringLiteral(": the name is longer than the file system "
                                                  "allows (304 bytes; at most 255)"));
    }

    // An empty name is never taken as a file in the working folder.
    Rip->Encode = true;
    // With Encode on, an empty name would become ".mp3". Both here and for a path ending in a
    // slash, no such file may appear.
    EXPECT_THROW(Rip->RipRange(0, 0, QString()), EFCreateError);
    EXPECT_FALSE(QFile::exists(QStringLiteral(".mp3")));
    EXPECT_THROW(Rip->RipRange(0, 0, Dir.path() + QLatin1Char('/')), EFCreateError);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral(".mp3"))));
}

TEST_F(RipRangeTest, AFullDiskRaisesWriteErrorAndSkipsOnEndTrack)
{
    // One track of 40 sectors, delivered four sectors per chunk call.
    Lib.Drives[0] = TFakeCDRip::MakeDrive("FAKE", {0}, 40);
    Rip->SetCDRomNum(0);
    Lib.ScriptPcm(Pcm(40 * kSector), 4 * kSector);
    Rip->WriteWAV = true;
    bool began = false;
    bool ended = false;
    // Records whether track 1 was announced before the failure.
    Rip->OnBeginTrack = [&](QObject*, uint16_t n) { began = n == 1; };
    Rip->OnEndTrack = [&](QObject*, uint16_t) { ended = true; };
    {
        // TFileSizeLimit limits how far files may grow, to 5 sectors, only inside this block. The
        // 44-byte header plus one four-sector chunk fits; a second chunk would take the file to
        // 18860 bytes.
        TFileSizeLimit limit(5 * kSector);
        // The message names the file the user will look for, with the system's reason.
        try {
            // The data goes to the first path, while the message must name the second, the file
            // the user will look for.
            Rip->RipTrack(1, TRangeFile{Path(QStringLiteral("full.wav")),
                                        Path(QStringLiteral("Final.wav")), -1});
            FAIL() << "no exception";
        } catch (const ECDRIPError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Write error: ") +
                                       Path(QStringLiteral("Final.wav")) +
                                       QStringLiteral(": file too large"));
        }
    }
    EXPECT_TRUE(began);
    EXPECT_FALSE(ended);
    EXPECT_FALSE(Lib.RangeOpen);
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_CloseRipper")), 1);
    // The file is closed and declares the whole PCM it got before the disk filled.
    const QByteArray wav = ReadFile(Path(QStringLiteral("full.wav")));
    EXPECT_LE(wav.size(), 5 * kSector);
    // The declared size is a whole number of sectors, and no more than the bytes actually in the
    // file after the header.
    EXPECT_EQ(U32(wav, 40) % kSector, 0u);
    EXPECT_LE(qint64(U32(wav, 40)) + 44, wav.size());
}

TEST_F(RipRangeTest, RipTrackExtractsTheTracksInclusiveRange)
{
    std::vector<uint16_t> events;
    Rip->OnBeginTrack = [&](QObject* s, uint16_t n) {
        EXPECT_EQ(s, Rip.get());
        events.push_back(n);
    };
    Rip->OnEndTrack = [&](QObject*, uint16_t n) { events.push_back(uint16_t(100 + n)); };
    Lib.ScriptPcm(Pcm(kSector), kSector);
    Rip->RipTrack(2, Path(QStringLiteral("t2.wav")));
    // Track 2 runs from its own start to one sector before track 3's start at 250.
    EXPECT_EQ(Lib.OpenStart, 100);
    EXPECT_EQ(Lib.OpenEnd, 249);
    // The begin event carries 2, and the end event is recorded as 100 + 2.
    EXPECT_EQ(events, (std::vector<uint16_t>{2, 102}));

    // With three tracks, 4 is past the last and 0 is below the first, so both raise.
    EXPECT_THROW(Rip->RipTrack(4, Path(QStringLiteral("t4.wav"))), ECDRIPError);
    EXPECT_THROW(Rip->RipTrack(0, Path(QStringLiteral("t0.wav"))), ECDRIPError);
}

// The disc is read on one thread and the file written on another: the corners where they meet.
TEST_F(RipRangeTest, CancelAtTheFirstAMiddleAndTheLastChunkKeepsEveryChunkRead)
{
    constexpr int chunks = 12;
    const QByteArray pcm = Pcm(chunks * kSector);
    Rip->WriteWAV = true;
    // Cancels during the first, a middle and the last chunk call. OnRipChunk is replaced each
    // round, so it captures only this round's at.
    for (const int at : {0, chunks / 2, chunks - 1}) {
        SCOPED_TRACE(at);
        Lib.ClearLog();
        Lib.ScriptPcm(pcm, kSector);
        Lib.OnRipChunk = [&](int call) {
            if (call == at)
                Rip->AbortRip();
        };
        const QString name = Path(QStringLiteral("c%1.wav").arg(at));
        Rip->RipRange(0, chunks - 1, name);
        // Exactly at + 1 calls: the call during which the abort came is still counted, and its
        // data is kept.
        EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), at + 1);
        EXPECT_EQ(Lib.CallLog.last(), QStringLiteral("CR_CloseRipper"));
        const QByteArray wav = ReadFile(name);
        // For at 6, seven chunks give 7 × 2352 = 16464 bytes, both declared and present after the
        // header.
        EXPECT_EQ(U32(wav, 40), uint32_t((at + 1) * kSector));
        EXPECT_TRUE(wav.mid(44) == pcm.left((at + 1) * kSector));
    }
}

TEST_F(RipRangeTest, AWriteFailingWhileTheReaderWaitsForRoomStopsBoth)
{
    // Chunks of a second each: the queue holds two, so the reader soon waits for the writer.
    constexpr int second = 75 * kSector;
    Lib.ReadSize = second;
    Lib.ScriptPcm(Pcm(20 * second), second);
    Rip->WriteWAV = true;
    {
        // A limit of 2 × 176400 + 1000 holds the header and two chunks, but not a third. The
        // header must therefore declare exactly two seconds.
        TFileSizeLimit limit(2 * second + 1000);
        try {
            Rip->RipRange(0, 20 * 75 - 1, Path(QStringLiteral("full.wav")));
            FAIL() << "no exception";
        } catch (const ECDRIPError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Write error")))
                << qPrintable(e.Message());
        }
    }
    // The failing chunk, one queued behind it and one being read at most.
    EXPECT_LE(Lib.Count(QStringLiteral("CR_RipChunk")), 5);
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_CloseRipper")), 1);
    EXPECT_FALSE(Lib.RangeOpen);
    const QByteArray wav = ReadFile(Path(QStringLiteral("full.wav")));
    EXPECT_EQ(U32(wav, 40), uint32_t(2 * second));
}

TEST_F(RipRangeTest, TheWindowRunsOnWhileOneReadStalls)
{
    Lib.ScriptPcm(Pcm(6 * kSector), kSector);
    std::atomic<bool> stalling{false};
    // Runs on the reading thread. The fourth call, index 3, holds that thread for 1500 ms, with
    // stalling set for the whole time.
    Lib.OnRipChunkInReader = [&](int call) {
        if (call != 3)
            return;
        stalling = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stalling = false;
    };
    std::vector<uint16_t> progress;
    Rip->OnProgress = [&](QObject*, uint16_t p) { progress.push_back(p); };
    int ticksInStall = 0;
    size_t progressInStall = 0;
    // A 10 ms timer on the test's thread ticks only if RipRange keeps running the event loop. The
    // 1500 ms stall leaves room for about 150 ticks, and 20 are required.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (stalling) {
            ++ticksInStall;
            // The last tick inside the stall records how many progress reports had arrived. The
            // three chunks read before it, indexes 0 to 2, are expected.
            progressInStall = progress.size();
        }
    });
    timer.start();
    Rip->RipRange(0, 5, Path(QStringLiteral("s.pcm")));
    // A frozen window would tick once at most, after the stall.
    EXPECT_GE(ticksInStall, 20);
    // The chunks read before the stall were reported during it.
    EXPECT_EQ(progressInStall, 3u);
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("s.pcm"))).size(), 6 * kSector);
}

class RipMp3Test : public RipRangeTest
{
protected:
    // Adds the scripted encoder behind a TLameCoder and turns encoding on, so each range writes an
    // MP3 through Enc.
    void SetUp() override
    {
        RipRangeTest::SetUp();
        Coder = std::make_unique<TLameCoder>(nullptr, &Enc);
        Rip->SetCoder(Coder.get());
        Rip->Encode = true;
    }
    // A derived-class member, built after the base's Lib that it records into.
    TScriptedLameEnc Enc{Lib};
    std::unique_ptr<TLameCoder> Coder;
};

TEST_F(RipMp3Test, ChunksAreCutToTheEncodersSizeAndTheTailIsKept)
{
    // 10 sectors of stereo: 23520 bytes = 5 chunks of 4608 bytes and 480 bytes over.
    Lib.ScriptPcm(Pcm(10 * kSector), 3 * kSector);
    // The extension becomes .mp3 and that path is returned; the .wav name is never created.
    EXPECT_EQ(Rip->RipRange(0, 9, Path(QStringLiteral("song.wav"))),
              Path(QStringLiteral("song.mp3")));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("song.wav"))));
    // 5 × 2304 + 240 = 11760 samples, which is the 23520 bytes divided by 2.
    EXPECT_EQ(Enc.Encoded, (std::vector<uint32_t>{2304, 2304, 2304, 2304, 2304, 240}));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("song.mp3"))), Enc.Expected());
    EXPECT_EQ(Coder->PCMSampleRate(), 44100u);
    EXPECT_EQ(Coder->PCMChannels(), 2u);
    EXPECT_EQ(Lib.CallLog.first(), QStringLiteral("CR_SetCDROMParameters"));
    // The stream is opened right after the ripper, before any chunk is read.
    EXPECT_EQ(Lib.CallLog.mid(1, 2),
              (QStringList{QStringLiteral("CR_OpenRipper"), QStringLiteral("beInitStream")}));
    // The encoder is flushed and closed before the jitter count is read and the ripper closed.
    EXPECT_EQ(Lib.CallLog.mid(Lib.CallLog.size() - 4),
              (QStringList{QStringLiteral("beDeinitStream"), QStringLiteral("beCloseStream"),
                           QStringLiteral("CR_GetNumberOfJitterErrors"),
                           QStringLiteral("CR_CloseRipper")}));
}

TEST_F(RipMp3Test, ExtensionsBecomeMp3)
{
    const struct
    {
        const char* In;
        const char* Out;
    } rows[] = {{"a.wav", "a.mp3"},
                {"a.b.wav", "a.b.mp3"},
                {"noext", "noext.mp3"},
                {"dotted.dir/name", "dotted.dir/name.mp3"}};
    // The folder must exist for the file inside it to be created.
    QDir(Dir.path()).mkpath(QStringLiteral("dotted.dir"));
    for (const auto& row : rows) {
        Lib.ScriptPcm(Pcm(kSector), kSector);
        Rip->RipRange(0, 0, Path(QString::fromLatin1(row.In)));
        EXPECT_TRUE(QFile::exists(Path(QString::fromLatin1(row.Out)))) << row.Out;
    }
}

TEST_F(RipMp3Test, LowerRatesAndMonoFeedTheEncoderTheirLayout)
{
    Rip->SetOutputFormat(MONO22050);
    // Eight pieces of 588 bytes.
    Lib.ScriptPcm(Pcm(8 * 588), 588);
    Rip->RipRange(0, 7, Path(QStringLiteral("m.mp3")));
    EXPECT_EQ(Coder->PCMSampleRate(), 22050u);
    EXPECT_EQ(Coder->PCMChannels(), 1u);
    // The encoder must be configured at the layout's own rate, not the disc's 44100.
    EXPECT_EQ(Enc.LastConfig.dwSampleRate, 22050u);
    // 4704 bytes of mono: one chunk of 2304 samples and a tail of 48.
    EXPECT_EQ(Enc.Encoded, (std::vector<uint32_t>{2304, 48}));
}

TEST_F(RipMp3Test, CancelStillFlushesTheEncoder)
{
    Lib.ScriptPcm(Pcm(20 * kSector), 2 * kSector);
    // Aborts during the second chunk call, index 1.
    Lib.OnRipChunk = [&](int call) {
        if (call == 1)
            Rip->AbortRip();
    };
    Rip->RipRange(0, 19, Path(QStringLiteral("c.mp3")));
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), 2);
    const QByteArray mp3 = ReadFile(Path(QStringLiteral("c.mp3")));
    EXPECT_TRUE(mp3.endsWith("flush;"));
    // The file holds both chunks' encodings and then "flush;": a cancelled range still flushes the
    // stream, and closes it once.
    EXPECT_EQ(mp3, Enc.Expected());
    EXPECT_EQ(Lib.Count(QStringLiteral("beCloseStream")), 1);
}

TEST_F(RipMp3Test, CancelAtTheFirstAMiddleAndTheLastChunkEncodesEveryChunkRead)
{
    constexpr int chunks = 10;
    for (const int at : {0, chunks / 2, chunks - 1}) {
        SCOPED_TRACE(at);
        // Only Encoded is cleared, so Expected describes this range. The call log keeps counting,
        // which lets the last line check three closes over the three ranges.
        Enc.Encoded.clear();
        Lib.ScriptPcm(Pcm(chunks * kSector), kSector);
        Lib.OnRipChunk = [&](int call) {
            if (call == at)
                Rip->AbortRip();
        };
        const QString name = Path(QStringLiteral("c%1.mp3").arg(at));
        Rip->RipRange(0, chunks - 1, name);
        // Every sample read went to the encoder, in order, the tail included, then the flush.
        uint32_t samples = 0;
        for (const uint32_t n : Enc.Encoded)
            samples += n;
        // Samples are bytes / 2. For at 5, 6 × 2352 / 2 = 7056 samples: three chunks of 2304 and a
        // tail of 144.
        EXPECT_EQ(samples, uint32_t((at + 1) * kSector / 2));
        EXPECT_EQ(ReadFile(name), Enc.Expected());
    }
    EXPECT_EQ(Lib.Count(QStringLiteral("beCloseStream")), 3);
}

TEST_F(RipMp3Test, AnEncoderFailingInTheMiddleEndsTheRangeWithWhatItEncoded)
{
    // The fourth chunk call fails.
    Enc.FailChunk = 3;
    Lib.ScriptPcm(Pcm(20 * kSector), kSector);
    try {
        Rip->RipRange(0, 19, Path(QStringLiteral("e.mp3")));
        FAIL() << "no exception";
    } catch (const ECDRIPError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("encoder"))) << qPrintable(e.Message());
    }
    // Three chunks were encoded, and the file holds them followed by the flush, so the stream is
    // flushed even after the failure.
    EXPECT_EQ(Enc.Encoded.size(), 3u);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("e.mp3"))), Enc.Expected());
    EXPECT_EQ(Lib.Count(QStringLiteral("beCloseStream")), 1);
    EXPECT_EQ(Lib.CallLog.last(), QStringLiteral("CR_CloseRipper"));
}

TEST_F(RipMp3Test, TheFinishedVbrFrameReplacesThePlaceholder)
{
    // −1 is the value the real-encoder test below passes for its VBR rows; 0 is used otherwise.
    Coder->SetEnableVBR(-1);
    Enc.VBRFrame = "VBRHDR";
    Lib.ScriptPcm(Pcm(4 * kSector), kSector);
    Rip->RipRange(0, 3, Path(QStringLiteral("v.mp3")));
    const QByteArray expected = Enc.Expected();
    const QByteArray mp3 = ReadFile(Path(QStringLiteral("v.mp3")));
    // The sizes match, so the frame overwrites the stream's first six bytes in place and nothing
    // is inserted.
    ASSERT_EQ(mp3.size(), expected.size());
    EXPECT_EQ(mp3, "VBRHDR" + expected.mid(6));

    // A frame longer than the stream's data is not written past it.
    Enc.VBRFrame = QByteArray(4096, 'V');
    Lib.ScriptPcm(Pcm(kSector), kSector);
    Rip->RipRange(0, 0, Path(QStringLiteral("w.mp3")));
    EXPECT_FALSE(ReadFile(Path(QStringLiteral("w.mp3"))).contains('V'));
}

TEST_F(RipMp3Test, AStreamThatFailsToOpenEndsTheRangeWithoutAFile)
{
    // The encoder refuses initialisation, after recording the configuration it was given.
    Enc.InitResult = lameenc::BE_ERR_INVALID_FORMAT_PARAMETERS;
    Lib.ScriptPcm(Pcm(4 * kSector), kSector);
    try {
        Rip->RipRange(0, 3, Path(QStringLiteral("bad.mp3")));
        FAIL() << "no exception";
    } catch (const ECDRIPError& e) {
        // The message must carry the encoder's error code and list the settings it was given.
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("The MP3 encoder could not be started (error 2): it refused these "
                           "settings together: sample rate 44100 Hz, ")))
            << qPrintable(e.Message());
    }
    // Nothing was read or encoded, and the stream was never deinitialised. The ripper is still
    // closed, and no output file is made.
    EXPECT_TRUE(Enc.Encoded.empty());
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_RipChunk")), 0);
    EXPECT_EQ(Lib.Count(QStringLiteral("beDeinitStream")), 0);
    EXPECT_EQ(Lib.CallLog.last(), QStringLiteral("CR_CloseRipper"));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("bad.mp3"))));
}

TEST_F(RipMp3Test, ACreateFailureStillClosesTheStream)
{
    // The stream is opened before the file is created, so a failed create must still deinitialise
    // and close the stream, once each.
    Lib.ScriptPcm(Pcm(kSector), kSector);
    EXPECT_THROW(Rip->RipRange(0, 0, Path(QStringLiteral("missing/x.mp3"))), EFCreateError);
    EXPECT_EQ(Lib.Count(QStringLiteral("beDeinitStream")), 1);
    EXPECT_EQ(Lib.Count(QStringLiteral("beCloseStream")), 1);
}

TEST_F(RipMp3Test, WithoutACoderTheFileStaysEmpty)
{
    // Encoding stays on without a coder: the .mp3 name is created and left empty.
    Rip->SetCoder(nullptr);
    Lib.ScriptPcm(Pcm(4 * kSector), kSector);
    Rip->RipRange(0, 3, Path(QStringLiteral("e.wav")));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("e.mp3"))));
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("e.mp3"))).isEmpty());
}

// The real encoder behind the component: the file decodes at the coder's rate and the track's
// length, whatever the PCM layout the library delivers.
TEST(RipRealEncoder, Mp3DecodesWithTheTracksLength)
{
    // Needs mpg123 to decode; without it the test is skipped rather than failed.
    if (!HaveTool(QStringLiteral("mpg123")))
        GTEST_SKIP() << "mpg123 is not installed";
    QTemporaryDir dir;
    TFakeCDRip lib;
    // One track of 225 sectors, three seconds at 75 sectors a second, delivered 13 sectors of the
    // row's layout per call.
    lib.Drives.push_back(TFakeCDRip::MakeDrive("FAKE", {0}, 225));
    lib.ReadSize = 13 * kSector;
    TCDRIP rip(nullptr, &lib);
    // A default TLameCoder, so the encoding goes through the coder's own library rather than a
    // scripted one.
    TLameCoder coder;
    rip.SetCoder(&coder);
    rip.Encode = true;

    const struct
    {
        TOutputFormat Format;
        bool Vbr;
        int Channels;
        int Rate;
    } rows[] = {{STEREO44100, false, 2, 44100},
                {STEREO44100, true, 2, 44100},
                {MONO22050, false, 1, 22050}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.Format) * 10 + row.Vbr);
        rip.SetOutputFormat(row.Format);
        // VBR rows pass −1, constant bit rate rows pass 0.
        coder.SetEnableVBR(row.Vbr ? -1 : 0);
        const int perSector = cdrip::BytesPerSector(row.Format);
        // Three seconds of a 440 Hz tone in the delivered layout.
        QByteArray pcm(225 * perSector, '\0');
        auto* s = reinterpret_cast<int16_t*>(pcm.data());
        // Frames are samples per channel: bytes / 2 / channels.
        const int frames = pcm.size() / 2 / row.Channels;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < row.Channels; ++c)
                s[i * row.Channels + c] = int16_t(8000 * std::sin(i * 2 * M_PI * 440 / row.Rate));
        lib.ScriptPcm(pcm, 13 * perSector);
        const QString name = dir.filePath(QStringLiteral("tone%1.mp3").arg(int(row.Vbr)));
        rip.RipRange(0, 224, name);

        // -s writes the decoded 16-bit samples to standard output, so the size of Out gives the
        // decoded length.
        const TToolResult r =
            RunTool(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-s"), name});
        ASSERT_EQ(r.ExitCode, 0) << r.Err.constData();
        // -t -v only tests the decode and prints details, including rate and mode, to standard
        // error, where the layout is searched.
        const TToolResult info =
            RunTool(QStringLiteral("mpg123"), {QStringLiteral("-t"), QStringLiteral("-v"), name});
        const QByteArray layout =
            QByteArray::number(row.Rate) + (row.Channels == 2 ? " stereo" : " mono");
        EXPECT_TRUE(info.Err.contains(layout)) << info.Err.constData();
        // Without the length frame the encoder's delay and padding stay: at most two frames.
        const qint64 decodedFrames = r.Out.size() / 2 / row.Channels;
        EXPECT_NEAR(double(decodedFrames), double(frames), 2 * 1152);
        if (row.Vbr) {
            const QByteArray mp3 = ReadFile(name);
            EXPECT_TRUE(mp3.left(200).contains("Xing")) << "the finished VBR frame is missing";
            EXPECT_EQ(decodedFrames, frames); // the frame tells the decoder the exact length
        }
    }
}

} // namespace
