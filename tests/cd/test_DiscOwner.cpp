// The owner of the drives, without a window: the drive list and the disc read off the caller's
// thread, the poll's questions, drives that spin up, never read, or come and go, and a rip that
// has the drives to itself while the drive list changes beside it.
#include "cd/DiscOwner.h"

#include "cd/CDRIP.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/FakeCDRip.h"
#include "support/ScriptedDrive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const std::string Sr0 = "/dev/sr0";
const std::string Sr1 = "/dev/sr1";

// The events run (the drive thread's answers come back through them) until `ready`, or for a
// long while.
bool Until(const std::function<bool()>& ready)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ready();
}

// An owner over a library, with what its events told.
class OwnerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // No read may still wait on a drive when the owner goes.
        for (const TScriptedDrives::TDrive& d : Drives.Drives)
            Drives.Release(d.Path);
        Owner.reset();
        Ripper.reset();
    }

    void Open(cdrip::ICDRipLibrary* library)
    {
        Ripper = std::make_unique<TCDRIP>(nullptr, library, TCDRIP::TStart::Deferred);
        Ripper->WriteWAV = true;
        Owner = std::make_unique<TDiscOwner>(*Ripper);
        Owner->PlayerOn = [this] { return PlayerOn; };
        Owner->OnDriveList = [this](QObject*, const TDiscOwner::TDriveList& list) {
            Lists << list.Names;
        };
        Owner->OnReadingDisc = [this](QObject*) { ++Readings; };
        Owner->OnDisc = [this](QObject*, const TDiscOwner::TDiscNews& news) {
            News.push_back(news);
        };
        Owner->Start();
    }

    // The real library over the scripted drives.
    void OpenScripted()
    {
        cdrip::TCDRipOptions options;
        options.SoundDevice = false;
        options.Drives = &Drives;
        Lib = cdrip::CreateCDRipLibrary(options);
        Open(Lib.get());
    }

    void Insert(const std::string& drive, const QList<TDiscTrackSpec>& tracks, uint32_t seed)
    {
        TDiscImage image;
        ASSERT_TRUE(image.Write(Dir.path(), tracks, seed, QString::number(seed)));
        Drives.Insert(drive, TScriptedDrives::FromImage(image));
    }

    // Polls as the window's timer does, each answer waited for.
    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            Owner->Poll();
            ASSERT_TRUE(Owner->WaitFree(30000));
        }
    }

    int Tracks() const { return int(Ripper->Tracks.size()); }

    QTemporaryDir Dir;
    TScriptedDrives Drives;
    std::unique_ptr<cdrip::ICDRipLibrary> Lib;
    std::unique_ptr<TCDRIP> Ripper;
    std::unique_ptr<TDiscOwner> Owner;
    bool PlayerOn = false;
    QList<QStringList> Lists;
    int Readings = 0;
    std::vector<TDiscOwner::TDiscNews> News;
};

TEST_F(OwnerTest, ADiscSpinningUpLeavesTheCallerFreeAndIsReadOnceItAnswers)
{
    Drives.Add(Sr0, QStringLiteral("SPIN DRIVE"));
    Insert(Sr0, {{75}, {75}, {75}}, 1);
    Drives.Hold(Sr0);
    OpenScripted();
    ASSERT_TRUE(Until([&] { return Lists.size() == 1; }));
    EXPECT_EQ(Lists.last(), QStringList{QStringLiteral("SPIN DRIVE")});
    EXPECT_FALSE(Owner->ListPending());
    EXPECT_GE(Readings, 1);
    EXPECT_EQ(Tracks(), 0);

    // The read blocks, the caller does not; the poll and the player stay off the drive.
    Owner->Poll();
    EXPECT_FALSE(Owner->PlayTrack(1));
    EXPECT_FALSE(Owner->Free());

    Drives.Release(Sr0);
    ASSERT_TRUE(Until([&] { return Tracks() == 3; }));
    ASSERT_FALSE(News.empty());
    EXPECT_TRUE(News.back().NewDisc);
    EXPECT_TRUE(News.back().AfterList);
}

TEST_F(OwnerTest, APickWhileADiscSpinsUpDropsThatDiscForThePickedOne)
{
    Drives.Add(Sr0, QStringLiteral("SLOW DRIVE"));
    Drives.Add(Sr1, QStringLiteral("FAST DRIVE"));
    Insert(Sr0, {{75}}, 7);
    Insert(Sr1, {{75}, {75}, {75}, {75}}, 8);
    Drives.Hold(Sr0);
    OpenScripted();
    ASSERT_TRUE(Until([&] { return Lists.size() == 1; }));
    Owner->Load(1);

    // The library answers one call at a time: the pick is read once the first read ends, and
    // what that one found is not taken in meanwhile.
    Drives.Hold(Sr1);
    Drives.Release(Sr0);
    ASSERT_TRUE(Until([&] { return Drives.Snapshot(Sr1).TocReads == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Tracks(), 0);
    Drives.Release(Sr1);
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Owner->Picked(), 1);
    EXPECT_EQ(Tracks(), 4);
}

TEST_F(OwnerTest, ADriveSayingItIsBecomingReadyIsReadOnceReady)
{
    Drives.Add(Sr0);
    TDiscImage image;
    ASSERT_TRUE(image.Write(Dir.path(), {{75}, {75}}, 6));
    // Its reads fail at once while it spins up, as some drives' do.
    Drives.Insert(Sr0, TScriptedDrives::FromImage(image), 3600 * 1000);
    OpenScripted();
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Tracks(), 0);
    EXPECT_EQ(Owner->MediumState(), cdrip::CDMEDIUM_BECOMING_READY);
    Tick(3);
    EXPECT_EQ(Owner->MediumState(), cdrip::CDMEDIUM_BECOMING_READY);

    {
        const std::lock_guard<std::mutex> lock(Drives.Lock());
        Drives.Drives[0].ReadyAt = {};
    }
    Tick();
    EXPECT_EQ(Tracks(), 2);
}

TEST_F(OwnerTest, GoingWhileADiscSpinsUpNeitherHangsNorLeavesTheReadAnOwnerToReach)
{
    Drives.Add(Sr0);
    Insert(Sr0, {{75}}, 5);
    Drives.Hold(Sr0);
    OpenScripted();
    ASSERT_TRUE(Until([&] { return Lists.size() == 1; }));
    Owner.reset(); // returns while the read still waits for the disc
    EXPECT_EQ(TDriveThread::Outstanding(), 1);
    Drives.Release(Sr0);
    EXPECT_TRUE(Until([] { return TDriveThread::Outstanding() == 0; }));
}

TEST_F(OwnerTest, AnEmptyTrayIsNeverReadAndADiscPutInIsReadAtTheNextPoll)
{
    for (const bool needsDisc : {false, true}) {
        SCOPED_TRACE(needsDisc);
        Owner.reset();
        Lib.reset();
        Drives.Drives.clear();
        Drives.Add(Sr0).NeedsDisc = needsDisc;
        OpenScripted();
        ASSERT_TRUE(Owner->WaitFree(30000));
        const int reads = Drives.Snapshot(Sr0).TocReads;
        Tick(40);
        EXPECT_EQ(Drives.Snapshot(Sr0).TocReads, reads);
        Insert(Sr0, {{75}, {75}}, 9);
        Tick();
        EXPECT_EQ(Tracks(), 2);
    }
}

TEST_F(OwnerTest, ADiscThatNeverReadsIsTriedAgainEverLaterNotEverySecond)
{
    Drives.Add(Sr0).Unreadable = true;
    Insert(Sr0, {{75}}, 2);
    OpenScripted();
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Tracks(), 0);
    const TScriptedDrives::TDrive first = Drives.Snapshot(Sr0);

    Tick(60);
    const TScriptedDrives::TDrive later = Drives.Snapshot(Sr0);
    // Tried at 1, 2, 4, 8, 16 and 32 polls, not at each of the 60.
    EXPECT_EQ(later.TocReads - first.TocReads, 6);
    EXPECT_LE(later.Opens - first.Opens, 7);

    // Picking the drive again reads it at once.
    Owner->Load(0);
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Drives.Snapshot(Sr0).TocReads, later.TocReads + 1);
}

TEST_F(OwnerTest, DrivesThatComeAndGoAreListedAndThePickedOneStaysPicked)
{
    Drives.Add(Sr0, QStringLiteral("FIRST DRIVE")).Attached = false;
    Drives.Add(Sr1, QStringLiteral("SECOND DRIVE")).Attached = false;
    Insert(Sr0, {{75}}, 3);
    Insert(Sr1, {{75}, {75}}, 4);
    OpenScripted();
    ASSERT_TRUE(Owner->WaitFree(30000));
    // With no drive the demo disc shows, until a drive comes.
    EXPECT_EQ(Owner->DriveNames(), QStringList{QStringLiteral("tarvik-demo.cue")});

    Drives.Attach(Sr1, true);
    Owner->DriveListChanged();
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Owner->DriveNames(), QStringList{QStringLiteral("SECOND DRIVE")});
    ASSERT_EQ(Tracks(), 2);

    // A drive plugged in ahead of it while a track plays: the list waits for the player (making
    // it stops the player), then the picked drive stays picked, its disc kept as it is shown.
    PlayerOn = true;
    Drives.Attach(Sr0, true);
    Owner->DriveListChanged();
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Owner->DriveNames(), QStringList{QStringLiteral("SECOND DRIVE")});
    PlayerOn = false;
    News.clear();
    Tick();
    EXPECT_EQ(Owner->DriveNames(),
              (QStringList{QStringLiteral("FIRST DRIVE"), QStringLiteral("SECOND DRIVE")}));
    EXPECT_EQ(Owner->Picked(), 1);
    ASSERT_EQ(Tracks(), 2);
    ASSERT_EQ(News.size(), 1u);
    EXPECT_FALSE(News[0].NewDisc);

    // The picked drive unplugged: the next one shows, as a disc taken out would.
    Drives.Attach(Sr1, false);
    Owner->DriveListChanged();
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Owner->DriveNames(), QStringList{QStringLiteral("FIRST DRIVE")});
    EXPECT_EQ(Owner->Picked(), 0);
    EXPECT_EQ(Tracks(), 1);
}

// A drive plugged in or out while a track is ripped (the device watch firing): the drive list is
// made right after the rip, not under its open read, and the track comes out whole.
class RipBesideAChangingDriveList : public OwnerTest
{
protected:
    void TearDown() override
    {
        OwnerTest::TearDown();
        qputenv("CDRIP_DRIVES", QByteArray());
    }

    void RipTheFirstTrack()
    {
        ASSERT_TRUE(Owner->WaitFree(30000));
        ASSERT_EQ(Tracks(), 1);
        const qsizetype lists = Lists.size();
        const QString wav = Dir.filePath(QStringLiteral("track.wav"));
        int changes = 0;
        {
            const TDiscOwner::THold hold = Owner->HoldForJob();
            Ripper->OnProgress = [&](QObject*, uint16_t) {
                Owner->DriveListChanged();
                ++changes;
            };
            Ripper->RipTrack(1, wav);
            Ripper->OnProgress = nullptr;
            EXPECT_EQ(Lists.size(), lists);
        }
        ASSERT_GT(changes, 1);
        ASSERT_TRUE(Owner->WaitFree(30000));
        EXPECT_EQ(Lists.size(), lists + 1);
        // The same drive and disc: the disc stays as shown.
        EXPECT_EQ(Tracks(), 1);
        ASSERT_FALSE(News.empty());
        EXPECT_FALSE(News.back().NewDisc);
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().mid(44) == Image.TrackBytes(0)) << "the track is not whole";
    }

    TDiscImage Image;
};

TEST_F(RipBesideAChangingDriveList, ADiscImage)
{
    ASSERT_TRUE(Image.Write(Dir.path(), {{1500}}, 11)) << qPrintable(Image.Error);
    // No physical drive: the image is the one drive.
    qputenv("CDRIP_DRIVES", QFile::encodeName(Image.CuePath));
    OpenScripted();
    RipTheFirstTrack();
}

TEST_F(RipBesideAChangingDriveList, AScriptedDrive)
{
    ASSERT_TRUE(Image.Write(Dir.path(), {{1500}}, 12)) << qPrintable(Image.Error);
    Drives.Add(Sr0, QStringLiteral("SCRIPTED DRIVE"));
    Drives.Insert(Sr0, TScriptedDrives::FromImage(Image));
    OpenScripted();
    RipTheFirstTrack();
}

// A disc of `audio` audio tracks of `sectors` each.
TFakeCDRip::TDrive FakeDisc(const char* id, int audio, int sectors = 750)
{
    std::vector<int32_t> starts;
    for (int i = 0; i < audio; ++i)
        starts.push_back(i * sectors);
    return TFakeCDRip::MakeDrive(id, starts, audio * sectors);
}

TEST_F(OwnerTest, DrivesAreListedInNumberOrderAndThePickedOnesDiscIsRead)
{
    TFakeCDRip fake;
    fake.Drives.push_back(FakeDisc("FIRST", 2));
    fake.Drives.push_back(FakeDisc("SECOND", 5));
    Open(&fake);
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Owner->DriveNames(),
              (QStringList{QStringLiteral("FIRST"), QStringLiteral("SECOND")}));
    EXPECT_EQ(Tracks(), 2);
    Owner->Load(1);
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Tracks(), 5);

    // A disc swapped with the drive's own button is read at the next poll.
    fake.Drives[1] = FakeDisc("SECOND", 7);
    fake.DiscChanged = true;
    Tick();
    EXPECT_EQ(Tracks(), 7);
    // A full drive is not read again.
    const int reads = fake.Count(QStringLiteral("CR_ReadToc"));
    Tick(2);
    EXPECT_EQ(fake.Count(QStringLiteral("CR_ReadToc")), reads);
}

TEST_F(OwnerTest, AnEmptyDriveIsAskedEveryPollAndReadAtThePollAfterADiscArrives)
{
    TFakeCDRip fake;
    TFakeCDRip::TDrive empty = FakeDisc("DRIVE", 0);
    empty.Toc.clear();
    fake.Drives.push_back(empty);
    fake.MediumState = cdrip::CDMEDIUM_NONE;
    Open(&fake);
    ASSERT_TRUE(Owner->WaitFree(30000));
    EXPECT_EQ(Tracks(), 0);

    // An empty tray is asked what it holds, which costs nothing, and never read.
    const int reads = fake.Count(QStringLiteral("CR_ReadToc"));
    const int asked = fake.Count(QStringLiteral("CR_GetMediumState"));
    Tick(2);
    EXPECT_EQ(fake.Count(QStringLiteral("CR_ReadToc")), reads);
    EXPECT_EQ(fake.Count(QStringLiteral("CR_GetMediumState")), asked + 2);

    fake.Drives[0] = FakeDisc("DRIVE", 6);
    fake.MediumState = cdrip::CDMEDIUM_READY;
    Tick();
    EXPECT_EQ(Tracks(), 6);
}

// The command line's form: the list costs no disc read, so listing three drives reads one
// table of contents, the picked drive's.
TEST_F(OwnerTest, TheCommandLinesListReadsNoDiscAndItsLoadReadsOne)
{
    TFakeCDRip fake;
    for (const char* id : {"FIRST", "SECOND", "THIRD"})
        fake.Drives.push_back(FakeDisc(id, 2));
    Ripper = std::make_unique<TCDRIP>(nullptr, &fake, TCDRIP::TStart::Deferred);
    Owner = std::make_unique<TDiscOwner>(*Ripper);
    Owner->SurveyNow();
    EXPECT_EQ(Owner->DriveNames().size(), 3);
    EXPECT_EQ(fake.Count(QStringLiteral("CR_ReadToc")), 0);
    Owner->LoadNow(2);
    EXPECT_EQ(fake.Count(QStringLiteral("CR_ReadToc")), 1);
    EXPECT_EQ(Tracks(), 2);
    EXPECT_STREQ(Ripper->DriveID, "THIRD");
}

} // namespace
