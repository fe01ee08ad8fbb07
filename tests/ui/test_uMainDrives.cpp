// Drives the user named that cannot be used are told in the window's status line, and stay told
// while there is no disc to show; the good ones are listed as ever. Over a scripted drive: the
// line while its disc spins up, and a rip beside drives that come and go.
#include "ui/uMain.h"

#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscOwner.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/ScriptedDrive.h"
#include "support/gui/MessageBoxAnswerer.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>
#include <memory>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

class NamedDrives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        SetDefaultSettings();
        // libcdio fails an assertion on this NRG image's chunk of impossible length.
        Broken = Dir.filePath(QStringLiteral("broken.nrg"));
        QFile nrg(Broken);
        ASSERT_TRUE(nrg.open(QIODevice::WriteOnly));
        const QByteArray pad(2400, 0);
        nrg.write(pad + "CUEX\xff\xff\xff\xff" + QByteArray(20, 0) + "NERO" +
                  QByteArray::fromHex("00000960"));
    }

    void Open(const QStringList& drives)
    {
        cdrip::TCDRipOptions options;
        options.SoundDevice = false;
        qputenv("CDRIP_DRIVES", QFile::encodeName(drives.join(u':')));
        Lib = cdrip::CreateCDRipLibrary(options);
        Main = std::make_unique<TfrmMain>(Lib.get());
        qputenv("CDRIP_DRIVES", QByteArray());
        Main->Timer1->stop();
    }

    QTemporaryDir Dir;
    QString Broken;
    std::unique_ptr<cdrip::ICDRipLibrary> Lib;
    std::unique_ptr<TfrmMain> Main;
};

TEST_F(NamedDrives, AnImageThatCannotBeUsedIsToldBesideTheGoodOnes)
{
    TDiscImage good;
    ASSERT_TRUE(good.Write(Dir.path(), {{75}, {75}}, 2));
    Open({Broken, good.CuePath});
    if (Main->cboDrive->count() != 1)
        GTEST_SKIP() << "a physical drive is present";
    EXPECT_EQ(Main->cboDrive->itemText(0), QStringLiteral("disc.cue"));
    EXPECT_EQ(Main->ListView1->RowCount(), 2);
    EXPECT_EQ(Main->lblStatus->text(),
              QStringLiteral("CDRIP_DRIVES: broken.nrg cannot be used: libcdio found it "
                             "malformed"));
}

TEST_F(NamedDrives, NamedImagesNoneOfWhichWorksLeaveNoDemoDiscAndStayTold)
{
    Open({Broken, Dir.filePath(QStringLiteral("gone.cue"))});
    if (Main->cboDrive->count() > 0)
        GTEST_SKIP() << "a physical drive is present";
    EXPECT_EQ(Main->ListView1->RowCount(), 0);
    const QString told = Main->lblStatus->text();
    EXPECT_TRUE(told.startsWith(QStringLiteral("CDRIP_DRIVES: broken.nrg cannot be used: ")))
        << qPrintable(told);
    EXPECT_TRUE(told.endsWith(QStringLiteral("(and 1 more)"))) << qPrintable(told);
    // The poll reloads an empty drive list every second; the reason stays in sight.
    Main->Timer1Timer();
    EXPECT_EQ(Main->lblStatus->text(), told);

    // The line is cut; its tooltip has every problem whole, and a click lists them in a box.
    const QPoint onText = Main->lblStatus->geometry().topLeft() + QPoint(30, 8);
    Main->show();
    QHelpEvent help(QEvent::ToolTip, onText, Main->Image1->mapToGlobal(onText));
    QApplication::sendEvent(Main->Image1, &help);
    EXPECT_EQ(QToolTip::text(), Main->DiscOwner->Problems().join(u'\n'));
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("gone.cue cannot be used")));
    TMessageBoxAnswerer boxes;
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, onText, Main->Image1->mapToGlobal(onText), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
        QApplication::sendEvent(Main->Image1, &click);
    }
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_TRUE(
        boxes.Shown()[0].Text.startsWith(QStringLiteral("What the drive list could not use:\n\n")));
    for (const QString& problem : Main->DiscOwner->Problems())
        EXPECT_TRUE(boxes.Shown()[0].Text.contains(problem)) << qPrintable(problem);
    Main->hide();
}

const std::string Sr0 = "/dev/sr0";
const std::string Sr1 = "/dev/sr1";

class ScriptedDrivesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        SetDefaultSettings();
    }
    void TearDown() override
    {
        // No read may still wait on a drive when the window goes.
        for (const TScriptedDrives::TDrive& d : Drives.Drives)
            Drives.Release(d.Path);
        Main.reset();
    }

    void Insert(const std::string& drive, const QList<TDiscTrackSpec>& tracks, uint32_t seed)
    {
        TDiscImage image;
        ASSERT_TRUE(image.Write(Dir.path(), tracks, seed, QString::number(seed)));
        Drives.Insert(drive, TScriptedDrives::FromImage(image));
    }

    void Open()
    {
        cdrip::TCDRipOptions options;
        options.SoundDevice = false;
        options.Drives = &Drives;
        Lib = cdrip::CreateCDRipLibrary(options);
        Main = std::make_unique<TfrmMain>(Lib.get());
        Main->Timer1->stop();
    }

    // The window's events run (the drive thread's answers come back through them) until
    // `ready`, or for a long while.
    static bool Until(const std::function<bool()>& ready)
    {
        QElapsedTimer clock;
        clock.start();
        while (!ready() && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return ready();
    }

    QTemporaryDir Dir;
    TScriptedDrives Drives;
    std::unique_ptr<cdrip::ICDRipLibrary> Lib;
    std::unique_ptr<TfrmMain> Main;
};

// The drive's own behaviour is the disc owner's, tested there; here, what the window makes of
// it: the line while a disc spins up, and rows that stay as typed when the list is made again.
TEST_F(ScriptedDrivesWindow, ReadingDiscShowsWhileADiscSpinsUpAndANewListKeepsTypedTitles)
{
    Drives.Add(Sr0, QStringLiteral("SPIN DRIVE"));
    Insert(Sr0, {{75}, {75}, {75}}, 1);
    Drives.Hold(Sr0);
    Open();
    ASSERT_TRUE(Until([&] { return Main->cboDrive->count() == 1; }));
    EXPECT_TRUE(Main->cboDrive->isEnabled());
    EXPECT_EQ(Main->ListView1->RowCount(), 0);
    EXPECT_EQ(Main->lblStatus->text(), QStringLiteral("Reading disc..."));
    Main->btnPlayClick();
    EXPECT_EQ(Main->lblStatus->text(), QStringLiteral("Reading disc..."));

    Drives.Release(Sr0);
    ASSERT_TRUE(Until([&] { return Main->ListView1->RowCount() == 3; }));
    EXPECT_EQ(Main->lblStatus->text(), QStringLiteral("No Tracks Selected."));
    EXPECT_FALSE(Main->PlayActive());

    Main->ListView1->Row(1)->SetCaption(QStringLiteral("Typed title"));
    Main->ListView1->Row(0)->SetChecked(true);
    Main->DiscOwner->DriveListChanged();
    ASSERT_TRUE(Main->DiscOwner->WaitFree(30000));
    ASSERT_EQ(Main->ListView1->RowCount(), 3);
    EXPECT_EQ(Main->ListView1->Row(1)->Caption(), QStringLiteral("Typed title"));
    EXPECT_TRUE(Main->ListView1->Row(0)->Checked());
}

// The window's rip holds the drives: a drive plugged in or out meanwhile (the device watch
// firing again and again) is listed after the rip, which comes out whole.
TEST_F(ScriptedDrivesWindow, ARipIsWholeWhileDrivesComeAndGoAndTheListIsMadeAfterIt)
{
    TDiscImage image;
    ASSERT_TRUE(image.Write(Dir.path(), {{1500}}, 13)) << qPrintable(image.Error);
    Drives.Add(Sr0, QStringLiteral("SCRIPTED DRIVE"));
    Drives.Insert(Sr0, TScriptedDrives::FromImage(image));
    TMessageBoxAnswerer boxes;
    Open();
    Settings.OutDir = Dir.filePath(QStringLiteral("out/"));
    Settings.OpenWhenDone = false;
    ASSERT_TRUE(Main->DiscOwner->WaitFree(30000));
    ASSERT_EQ(Main->ListView1->RowCount(), 1);
    Main->ListView1->Row(0)->SetChecked(true);

    QTimer watch;
    watch.setInterval(2);
    int fired = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++fired;
        Main->DiscOwner->DriveListChanged();
    });
    const int reads = Drives.Snapshot(Sr0).TocReads;
    watch.start();
    Main->ExtractTracksToWAVFiles1Click();
    watch.stop();
    ASSERT_GT(fired, 1);
    // Only the end message, telling the track made.
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_EQ(boxes.Shown()[0].Kind, TMsgDlgType::mtInformation)
        << qPrintable(boxes.Shown()[0].Text);
    EXPECT_EQ(Main->ListView1->Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
    QFile wav(Dir.filePath(QStringLiteral("out/Track01.wav")));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_TRUE(wav.readAll().mid(44) == image.TrackBytes(0)) << "the track is not whole";

    // Made once, after the rip, and the disc read again with it.
    ASSERT_TRUE(Main->DiscOwner->WaitFree(30000));
    EXPECT_EQ(Drives.Snapshot(Sr0).TocReads, reads + 1);
    EXPECT_EQ(Main->ListView1->RowCount(), 1);
}

// A click while the drive is busy is not dropped: an extraction waits for the read and acts on
// the rows it brought.
TEST_F(ScriptedDrivesWindow, ClicksWhileTheDriveIsBusyActOnceItAnswers)
{
    Drives.Add(Sr0, QStringLiteral("SPIN DRIVE"));
    Insert(Sr0, {{750}, {750}}, 3);
    Drives.Hold(Sr0);
    TMessageBoxAnswerer boxes;
    Open();
    Settings.OutDir = Dir.filePath(QStringLiteral("out/"));
    Settings.OpenWhenDone = false;
    ASSERT_TRUE(
        Until([&] { return Main->lblStatus->text() == QStringLiteral("Reading disc..."); }));
    Main->ExtractTracksToWAVFiles1Click();
    EXPECT_TRUE(boxes.Shown().isEmpty());
    Drives.Release(Sr0);
    ASSERT_TRUE(Until([&] { return !boxes.Shown().isEmpty(); }));
    EXPECT_EQ(Main->ListView1->RowCount(), 2);
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("No Audio Track Selected!"));

    boxes.Clear();
    Main->ListView1->Row(1)->SetChecked(true);
    {
        // Held as a rip holds the drive: the click is put off until the hold ends.
        const TDiscOwner::THold hold = Main->DiscOwner->HoldForJob();
        Main->ExtractTracksToWAVFiles1Click();
        EXPECT_TRUE(boxes.Shown().isEmpty());
    }
    Main->Timer1Timer();
    ASSERT_TRUE(Until([&] { return !boxes.Shown().isEmpty(); }));
    EXPECT_TRUE(boxes.Shown()[0].Text.startsWith(QStringLiteral("1 track extracted")))
        << qPrintable(boxes.Shown()[0].Text);
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("out/Track02.wav"))));
}

} // namespace
