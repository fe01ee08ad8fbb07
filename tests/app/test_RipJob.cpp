// The rip job without a window: what a failed, a cancelled and an existing track leave in the
// output folder, and what the job tells about each, over the scripted library and over a real
// disc image through the real one.
#include "app/RipJob.h"

#include "cd/CDRIP.h"
#include "mp3/LameCoder.h"
#include "mp3/MP3Info.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/FakeCDRip.h"
#include "support/Tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kSector = 2352;
constexpr int kTrackSectors = 10;

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RipJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Out = Dir.filePath(QStringLiteral("out"));
        Lib.Drives.push_back(TFakeCDRip::MakeDrive("FAKE", {0, 10, 20}, 30));
        Lib.ReadSize = 2 * kSector;
        Lib.ScriptPcm(QByteArray(kTrackSectors * kSector, 'a'), 2 * kSector);
        Rip = std::make_unique<TCDRIP>(nullptr, &Lib);
        Rip->WriteWAV = true;
        Job = std::make_unique<TRipJob>(*Rip, Tag);
        Job->Folder = Out;
    }

    std::vector<TTrackOutcome> Run(const QStringList& titles)
    {
        std::vector<TRipJobTrack> tracks;
        for (int i = 0; i < titles.size(); ++i)
            tracks.push_back({i, titles[i]});
        return Job->Run(tracks);
    }

    // Every name in the output folder, hidden ones included.
    QStringList Files() const
    {
        return QDir(Out).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // The track (from 0) whose range the library is reading.
    int TrackBeingRead() const { return Lib.OpenStart / kTrackSectors; }

    QTemporaryDir Dir;
    QString Out;
    TFakeCDRip Lib;
    TMP3Info Tag;
    std::unique_ptr<TCDRIP> Rip;
    std::unique_ptr<TRipJob> Job;
};

TEST_F(RipJobTest, AFailedTrackDoesNotStopTheOthersAndItsCauseIsTold)
{
    // The disc stops answering part-way through track 2.
    Lib.OnRipChunkInReader = [&](int call) {
        if (call == 1 && TrackBeingRead() == 1)
            Lib.RangeOpen = false;
    };
    std::vector<int> ended;
    Job->OnTrackEnd = [&](const TTrackOutcome& o) { ended.push_back(o.Track.TocIndex); };

    const auto outcomes =
        Run({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});

    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(ended, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(outcomes[0].Status, TTrackStatus::OK);
    EXPECT_EQ(outcomes[1].Status, TTrackStatus::Failed);
    EXPECT_EQ(outcomes[2].Status, TTrackStatus::OK);
    EXPECT_TRUE(outcomes[1].Cause.startsWith(QStringLiteral("Read error in track 2: ")))
        << qPrintable(outcomes[1].Cause);
    EXPECT_EQ(Files(), QStringList({QStringLiteral("One.wav"), QStringLiteral("Three.wav")}));
    EXPECT_EQ(ReadFile(Out + QStringLiteral("/Three.wav")).size(), 44 + kTrackSectors * kSector);
    EXPECT_EQ(TRipJob::Summary(outcomes),
              QStringLiteral("A track was not extracted:\nTwo: ") + outcomes[1].Cause);
}

TEST_F(RipJobTest, AnOutputFolderRemovedDuringTheJobIsNamedAsTheCause)
{
    Lib.OnRipChunkInReader = [&](int call) {
        if (call == 1 && TrackBeingRead() == 1)
            QDir(Out).removeRecursively();
    };
    const auto outcomes = Run({QStringLiteral("A"), QStringLiteral("B")});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].Status, TTrackStatus::Failed);
    EXPECT_TRUE(outcomes[1].Cause.startsWith(QStringLiteral("the output folder ") + Out +
                                             QStringLiteral(" is gone")))
        << qPrintable(outcomes[1].Cause);
}

TEST_F(RipJobTest, ACancelledTrackLeavesNoFileAndEndsTheJob)
{
    Lib.OnRipChunk = [&](int call) {
        if (call == 1 && TrackBeingRead() == 1)
            Job->Cancel();
    };

    const auto outcomes =
        Run({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});

    ASSERT_EQ(outcomes.size(), 2u) << "the third track is not begun";
    EXPECT_EQ(outcomes[1].Status, TTrackStatus::Cancelled);
    EXPECT_TRUE(Job->Cancelled());
    // No half track under its name, and no unfinished file beside it.
    EXPECT_EQ(Files(), QStringList({QStringLiteral("One.wav")}));
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_OpenRipper")), 2);
    EXPECT_TRUE(TRipJob::Summary(outcomes).contains(QStringLiteral("Two: cancelled")))
        << qPrintable(TRipJob::Summary(outcomes));
}

TEST_F(RipJobTest, ReplaceAnswersKeepReplaceOrEndTheJob)
{
    ASSERT_TRUE(QDir().mkpath(Out));
    for (const char* name : {"/One.wav", "/Two.wav", "/Three.wav"}) {
        QFile f(Out + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QStringList asked;
    QList<TReplaceAnswer> answers{TReplaceAnswer::No, TReplaceAnswer::All};
    Job->OnReplace = [&](const QString& name) {
        asked << QFileInfo(name).fileName();
        return answers.takeFirst();
    };

    // The command line's way: No keeps the file and goes on; All holds for the rest.
    auto outcomes = Run({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].Status, TTrackStatus::Kept);
    EXPECT_EQ(outcomes[1].Status, TTrackStatus::OK);
    EXPECT_EQ(outcomes[2].Status, TTrackStatus::OK);
    EXPECT_EQ(asked, QStringList({QStringLiteral("One.wav"), QStringLiteral("Two.wav")}));
    EXPECT_EQ(ReadFile(Out + QStringLiteral("/One.wav")), QByteArray("old"));
    EXPECT_EQ(ReadFile(Out + QStringLiteral("/Three.wav")).size(), 44 + kTrackSectors * kSector);
    EXPECT_FALSE(Job->AnsweredNo());
    EXPECT_TRUE(TRipJob::Summary(outcomes).isEmpty()) << "a kept file is no failure";

    // The window's way: No ends the job there.
    TRipJob window(*Rip, Tag);
    window.Folder = Out;
    window.NoEndsJob = true;
    window.OnReplace = [](const QString&) { return TReplaceAnswer::No; };
    outcomes = window.Run({{1, QStringLiteral("Two")}, {2, QStringLiteral("New")}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(window.AnsweredNo());
    EXPECT_FALSE(QFile::exists(Out + QStringLiteral("/New.wav")));
}

TEST_F(RipJobTest, AFileThatAppearsDuringTheRipIsAskedAboutNotReplacedInSilence)
{
    // Another job, or any program, finishes a file of the same name while this one reads.
    const QString theirs = Out + QStringLiteral("/Song.wav");
    Lib.OnRipChunk = [&](int call) {
        if (call == 1) {
            QFile f(theirs);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("theirs");
        }
    };
    // Never replace: the other file stays whole, and the track says so.
    auto outcomes = Run({QStringLiteral("Song")});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Status, TTrackStatus::Kept);
    EXPECT_EQ(outcomes[0].Cause, theirs + QStringLiteral(" already exists and is not replaced"));
    EXPECT_EQ(ReadFile(theirs), QByteArray("theirs"));
    EXPECT_EQ(Files(), QStringList({QStringLiteral("Song.wav")})) << "no unfinished file stays";

    // Answered yes, as for a file that was there from the start.
    ASSERT_TRUE(QFile::remove(theirs));
    QStringList asked;
    Job->OnReplace = [&](const QString& name) {
        asked << name;
        return TReplaceAnswer::Yes;
    };
    outcomes = Run({QStringLiteral("Song")});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Status, TTrackStatus::OK) << qPrintable(outcomes[0].Cause);
    EXPECT_EQ(asked, QStringList{theirs});
    EXPECT_EQ(ReadFile(theirs).size(), 44 + kTrackSectors * kSector);
}

TEST_F(RipJobTest, TwoTracksOfOneTitleBothStayAndCarryTheTitleTag)
{
    TLameCoder coder;
    Rip->SetCoder(&coder);
    Job->Format = TFileFormat::MP3;
    Job->OnReplace = [](const QString& name) -> TReplaceAnswer {
        ADD_FAILURE() << "asked about " << qPrintable(name) << ", a file of this job";
        return TReplaceAnswer::No;
    };
    const auto outcomes = Run({QStringLiteral("Song"), QStringLiteral(" Song ")});
    Rip->SetCoder(nullptr);

    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].FileName, Out + QStringLiteral("/Song (2).mp3"));
    EXPECT_EQ(Files(), QStringList({QStringLiteral("Song (2).mp3"), QStringLiteral("Song.mp3")}));
    for (const TTrackOutcome& o : outcomes) {
        EXPECT_EQ(o.Status, TTrackStatus::OK) << qPrintable(o.Cause);
        EXPECT_TRUE(ReadFile(o.FileName).right(128).startsWith("TAG" + o.Track.Title.toLatin1()));
    }
}

// A file's name depends on the disc's titles alone: the second of two tracks titled alike is
// "X (2)" when it is ripped by itself, and the first track's file is never asked about.
TEST_F(RipJobTest, TheSecondOfTwoLikeTitlesKeepsItsNumberWhenRippedAlone)
{
    ASSERT_TRUE(QDir().mkpath(Out));
    QFile first(Out + QStringLiteral("/X.wav"));
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    first.write("the first track, ripped earlier");
    first.close();
    Job->DiscTracks = {
        {0, QStringLiteral("X")}, {1, QStringLiteral("X (2)")}, {2, QStringLiteral(" X ")}};
    int asked = 0;
    Job->OnReplace = [&](const QString&) {
        ++asked;
        return TReplaceAnswer::Yes;
    };

    const auto outcomes = Job->Run({Job->DiscTracks[2]});

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Status, TTrackStatus::OK) << qPrintable(outcomes[0].Cause);
    // "X (2)" is another track's own title, so the third track takes the next number.
    EXPECT_EQ(outcomes[0].FileName, Out + QStringLiteral("/X (3).wav"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(ReadFile(Out + QStringLiteral("/X.wav")), "the first track, ripped earlier");
}

// A pattern makes folders inside the output folder only, however the titles read, and the
// folders of a track that made no file do not stay behind.
TEST_F(RipJobTest, APatternsFoldersStayInsideTheOutputFolder)
{
    Job->NamePattern = QStringLiteral("%a/%A/%n %t");
    TRipJobTrack up(0, QStringLiteral("../../escaped"));
    up.Album = {QString(), QStringLiteral(".."), {}, {}};
    TRipJobTrack other(1, QStringLiteral("/etc/passwd"));
    other.Album = {QStringLiteral("../Them"), QStringLiteral("Live"), {}, {}};
    TRipJobTrack failing(2, QStringLiteral("Lost"));
    failing.Album = {QStringLiteral("Gone"), QStringLiteral("Nowhere"), {}, {}};
    Lib.OnRipChunkInReader = [&](int) {
        if (TrackBeingRead() == 2)
            Lib.RangeOpen = false;
    };

    const auto outcomes = Job->Run({up, other, failing});

    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[2].Status, TTrackStatus::Failed);
    QStringList found;
    QDirIterator it(Dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(Dir.path()).relativeFilePath(it.next());
    found.sort();
    EXPECT_EQ(
        found.join(u'|'),
        QStringList({QStringLiteral("out"), QStringLiteral("out/- Them"),
                     QStringLiteral("out/- Them/Live"),
                     QStringLiteral("out/- Them/Live/02 - etc - passwd.wav"),
                     QStringLiteral("out/Unknown Artist"),
                     QStringLiteral("out/Unknown Artist/Unknown Album"),
                     QStringLiteral("out/Unknown Artist/Unknown Album/01 .. - .. - escaped.wav")})
            .join(u'|'))
        << qPrintable(found.join(u'|'));
}

// A looked-up title names its file in a form a file can take, while the tag keeps it whole
// with the album's artist, album, year and genre.
TEST_F(RipJobTest, AFileTitleNamesTheFileAndTheTagKeepsTheTitleAndAlbum)
{
    TLameCoder coder;
    Rip->SetCoder(&coder);
    Job->Format = TFileFormat::MP3;
    TRipJobTrack track(0, QStringLiteral("Either/Or"));
    track.FileTitle = SafeFileTitle(track.Title);
    track.Album.Artist = QStringLiteral("The Testers");
    track.Album.Album = QStringLiteral("Loopback");
    track.Album.Year = QStringLiteral("1995");
    track.Album.Genre = QStringLiteral("jazz");
    const auto outcomes = Job->Run({track});
    Rip->SetCoder(nullptr);

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Status, TTrackStatus::OK) << qPrintable(outcomes[0].Cause);
    EXPECT_EQ(Files(), QStringList({QStringLiteral("Either - Or.mp3")}));
    const QByteArray tag = ReadFile(outcomes[0].FileName).right(128);
    EXPECT_EQ(tag.mid(3, 30).trimmed(), "Either/Or");
    EXPECT_EQ(tag.mid(33, 30).trimmed(), "The Testers");
    EXPECT_EQ(tag.mid(63, 30).trimmed(), "Loopback");
    EXPECT_EQ(tag.mid(93, 4), "1995");
    EXPECT_EQ(uint8_t(tag[127]), 8); // "Jazz" in the tag's own list
}

// Through the real library over a disc image: the tracks around a failed one are bit-exact.
TEST(RipJobOnADiscImage, TheTracksAroundAFailedOneAreExact)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TDiscImage image;
    ASSERT_TRUE(image.Write(dir.path(), {{150}, {150}, {150}}, 5)) << qPrintable(image.Error);
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto lib = cdrip::CreateCDRipLibrary();
    TCDRIP rip(nullptr, lib.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    ASSERT_EQ(rip.GetDriveCount(), 1) << "a physical drive is present";
    rip.WriteWAV = true;
    TMP3Info tag;
    TRipJob job(rip, tag);
    job.Folder = dir.filePath(QStringLiteral("out"));
    // A folder in the way of track 2's file.
    ASSERT_TRUE(QDir().mkpath(job.Folder + QStringLiteral("/B.wav")));

    const auto outcomes =
        job.Run({{0, QStringLiteral("A")}, {1, QStringLiteral("B")}, {2, QStringLiteral("C")}});

    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[1].Status, TTrackStatus::Failed);
    EXPECT_TRUE(outcomes[1].Cause.endsWith(QStringLiteral("a folder of that name is in the way")))
        << qPrintable(outcomes[1].Cause);
    for (int i : {0, 2}) {
        ASSERT_EQ(outcomes[size_t(i)].Status, TTrackStatus::OK)
            << qPrintable(outcomes[size_t(i)].Cause);
        EXPECT_TRUE(ReadFile(outcomes[size_t(i)].FileName).mid(44) == image.TrackBytes(i)) << i;
    }
}

// What a music library takes in: the decoded FLAC is the audio read, sample for sample; the
// stream declares its length and the audio's checksum, can be sought, and has room for tags.
TEST(RipJobOnADiscImage, AFlacDecodesToTheAudioReadAndDeclaresItsLengthAndChecksum)
{
    if (!HaveTool(QStringLiteral("flac")) || !HaveTool(QStringLiteral("metaflac")))
        GTEST_SKIP() << "flac and metaflac are not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TDiscImage image;
    // An odd length, and one long enough for seek points past the first.
    ASSERT_TRUE(image.Write(dir.path(), {{151}, {75 * 25}}, 9)) << qPrintable(image.Error);
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto lib = cdrip::CreateCDRipLibrary();
    TCDRIP rip(nullptr, lib.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    ASSERT_EQ(rip.GetDriveCount(), 1) << "a physical drive is present";
    rip.WriteWAV = true;
    rip.FlacLevel = 8;
    TMP3Info tag;
    TRipJob job(rip, tag);
    job.Format = TFileFormat::FLAC;
    job.Folder = dir.filePath(QStringLiteral("out"));

    const auto outcomes = job.Run({{0, QStringLiteral("A")}, {1, QStringLiteral("B")}});

    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(QDir(job.Folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({QStringLiteral("A.flac"), QStringLiteral("B.flac")}));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(outcomes[size_t(i)].Status, TTrackStatus::OK)
            << qPrintable(outcomes[size_t(i)].Cause);
        const QString name = outcomes[size_t(i)].FileName;
        const QByteArray audio = image.TrackBytes(i);
        const TToolResult decoded =
            RunTool(QStringLiteral("flac"),
                    {QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("-c"),
                     QStringLiteral("--force-raw-format"), QStringLiteral("--endian=little"),
                     QStringLiteral("--sign=signed"), name});
        ASSERT_EQ(decoded.ExitCode, 0) << decoded.Err.constData();
        EXPECT_TRUE(decoded.Out == audio) << "the decoded audio is not the audio read";
        const TToolResult tested =
            RunTool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), name});
        EXPECT_EQ(tested.ExitCode, 0) << tested.Err.constData();

        const TToolResult listed =
            RunTool(QStringLiteral("metaflac"), {QStringLiteral("--list"), name});
        ASSERT_EQ(listed.ExitCode, 0) << listed.Err.constData();
        const QByteArray list = listed.Out;
        EXPECT_TRUE(list.contains("total samples: " + QByteArray::number(audio.size() / 4)))
            << list.constData();
        EXPECT_TRUE(list.contains("MD5 signature: " +
                                  QCryptographicHash::hash(audio, QCryptographicHash::Md5).toHex()))
            << "the stream's checksum is not that of the audio";
        EXPECT_TRUE(list.contains("type: 3 (SEEKTABLE)"));
        // The tags took part of the room left for them; the rest stays for later ones.
        const qsizetype padding = list.indexOf("type: 1 (PADDING)");
        ASSERT_GE(padding, 0) << list.constData();
        const qsizetype length = list.indexOf("length: ", padding);
        EXPECT_GE(list.mid(length + 8, 5).trimmed().toInt(), 4096) << list.constData();
        EXPECT_TRUE(list.contains("VORBIS_COMMENT")) << list.constData();
    }
    // Seek points every ten seconds of the 25-second track, each found in the stream.
    const TToolResult points = RunTool(
        QStringLiteral("metaflac"),
        {QStringLiteral("--list"), QStringLiteral("--block-type=SEEKTABLE"), outcomes[1].FileName});
    EXPECT_TRUE(points.Out.contains("seek points: 3")) << points.Out.constData();
    EXPECT_FALSE(points.Out.contains("PLACEHOLDER")) << points.Out.constData();
}

} // namespace
