// The commands that start an extraction job and the options dialog, against a scripted ripping
// library: which rows go to the job, the warning when none can, the poll kept off around the
// modal job, and the encoder taking the options only when they are confirmed.
#include "ui/uMain.h"

#include "app/Options.h"
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "mp3/LameCoder.h"
#include "support/FakeCDRip.h"
#include "support/gui/MessageBoxAnswerer.h"
#include "support/gui/WhenShown.h"
#include "ui/uprg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

namespace {

// A disc of `audio` audio tracks of `sectors` each, then `data` data tracks.
TFakeCDRip::TDrive Disc(int audio, int data, int sectors = 150)
{
    std::vector<int32_t> starts;
    std::vector<uint8_t> flags;
    for (int i = 0; i < audio + data; ++i) {
        starts.push_back(i * sectors);
        flags.push_back(i < audio ? cdrip::AUDIOTRKFLAG : cdrip::DATATRKFLAG);
    }
    return TFakeCDRip::MakeDrive("FAKE DRIVE", starts, (audio + data) * sectors, flags);
}

class ExtractionCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test writes into and inspects this temporary folder, so nothing can run without
        // it.
        ASSERT_TRUE(Out.isValid());
        // The defaults come first and the lines below override them, so each test starts from the
        // same settings whatever an earlier test chose.
        SetDefaultSettings();
        Settings.OutDir = Out.path();
        // Kept off so a finished job does not try to open the output folder during the test.
        Settings.OpenWhenDone = false;
        // Deleting both files keeps a previous run's saved settings or album titles from reaching
        // a new window.
        QFile::remove(SettingsFileName());
        QFile::remove(AlbumInfoFileName());
    }

    // Opens a main window on a fresh fake disc with `audio` audio tracks followed by `data` data
    // tracks, with every row captioned "Track N" and the poll timer stopped.
    std::unique_ptr<TfrmMain> Open(int audio, int data)
    {
        // The drive is added before the window is built, because the window is given the fake
        // library when it is constructed.
        Fake.Drives.push_back(Disc(audio, data));
        auto window = std::make_unique<TfrmMain>(&Fake);
        // The poll is stopped here, so any later `isActive()` comes only from the command under
        // test; the tests use it to check whether a job restarted the poll.
        window->Timer1->stop();
        // Fixed captions give fixed output names, so row 0 becomes "Track 1.wav", "Track 1.mp3" or
        // "Track 1.flac".
        for (int i = 0; i < window->ListView1->RowCount(); ++i)
            window->ListView1->Row(i)->SetCaption(QStringLiteral("Track %1").arg(i + 1));
        return window;
    }

    // Every range delivers the same two chunks of silence (the script restarts with each).
    void ScriptEveryRange() { Fake.ScriptPcm(QByteArray(2 * 2352, '\0'), 2352); }

    QTemporaryDir Out;
    TFakeCDRip Fake;
    // Records every message box the window shows, with its text, kind and buttons, and answers it.
    TMessageBoxAnswerer Boxes;
};

TEST_F(ExtractionCommandTest, OnlyDataTicked_WarnsAndOpensNoJob)
{
    auto w = Open(1, 1);
    w->ListView1->Row(0)->SetChecked(false);
    w->ListView1->Row(1)->SetChecked(true);

    // Both commands run the same check, so each is tried in turn, clearing the recorded boxes so
    // that exactly one warning is counted per command.
    for (const bool wav : {true, false}) {
        Boxes.Clear();
        if (wav)
            w->ExtractTracksToWAVFiles1Click();
        else
            w->ExtractTracksToMP3Files1Click();
        // The command removes the data row's tick before it warns.
        EXPECT_FALSE(w->ListView1->Row(1)->Checked());
        ASSERT_EQ(Boxes.Shown().size(), 1);
        const TMessageBoxRequest& box = Boxes.Shown().front();
        EXPECT_EQ(box.Text, QStringLiteral("No Audio Track Selected!"));
        EXPECT_EQ(box.Kind, TMsgDlgType::mtWarning);
        EXPECT_EQ(box.Buttons, QList<TMsgDlgBtn>{TMsgDlgBtn::mbOK});
    }
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 0);
    // Open stopped the poll, and nothing restarts it when no job runs.
    EXPECT_FALSE(w->Timer1->isActive()) << "no job ran, so the poll was left as it was";
    EXPECT_TRUE(QDir(Out.path()).isEmpty());
}

// The third format's key (its button runs the same command): the ticked tracks become FLAC
// files, at the level the options hold.
TEST_F(ExtractionCommandTest, TheFlacKeyRipsTheTickedTracksToFlacAtTheOptionsLevel)
{
    auto w = Open(1, 0);
    w->ListView1->Row(0)->SetChecked(true);
    ScriptEveryRange();
    // Level 0 differs from the default, so the ripper holding 0 afterwards shows the value came
    // from the options.
    Settings.FlacLevel = 0;
    QString caption;
    // The hook fires for each chunk read, while the modal job window is up, so the job's title can
    // be read from it.
    Fake.OnRipChunk = [&](int) {
        if (auto* shown = qobject_cast<Tfrmprg*>(QApplication::activeModalWidget()))
            caption = shown->windowTitle();
    };
    auto* key = w->findChild<QAction*>(QStringLiteral("FlacKey"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    key->trigger();

    EXPECT_EQ(caption, QStringLiteral("Extract To FLAC files"));
    // Besides the job's log, the one track's file and nothing hidden left over.
    EXPECT_EQ(QDir(Out.path())
                  .entryList({QStringLiteral("*")}, QDir::Files | QDir::Hidden)
                  .filter(QStringLiteral(".log"))
                  .size(),
              1);
    // Listing the FLAC files together with every hidden name proves that no temporary file is left
    // beside the single track.
    EXPECT_EQ(QDir(Out.path())
                  .entryList({QStringLiteral("*.flac"), QStringLiteral(".*")},
                             QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Track 1.flac")});
    QFile made(Out.filePath(QStringLiteral("Track 1.flac")));
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    // "fLaC" is the marker every FLAC stream begins with.
    EXPECT_EQ(made.read(4), QByteArray("fLaC"));
    EXPECT_EQ(w->RIPPER->FlacLevel, 0);
    EXPECT_EQ(w->ListView1->Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
}

TEST_F(ExtractionCommandTest, DataRowsLoseTheirTickAndTheAudioRowsAreExtracted)
{
    auto w = Open(2, 1);
    for (int i = 0; i < 3; ++i)
        w->ListView1->Row(i)->SetChecked(true);
    ScriptEveryRange();
    // Read before the job, so the check below shows that extraction leaves the data row's status
    // untouched.
    const QString dataStatus = w->ListView1->Row(2)->SubItem(TTrackRow::siStatus);

    // What the job sees while it runs: a window of its own, no owner, and the poll stopped.
    bool pollRan = false;
    QPointer<Tfrmprg> job;
    bool hadOwner = true;
    Fake.OnRipChunk = [&](int) {
        // This stays true once the poll has been seen running during any chunk.
        pollRan = pollRan || w->Timer1->isActive();
        if (auto* shown = qobject_cast<Tfrmprg*>(QApplication::activeModalWidget())) {
            job = shown;
            hadOwner = shown->parent() != nullptr;
        }
    };
    w->ExtractTracksToWAVFiles1Click();

    ASSERT_EQ(Boxes.Shown().size(), 1) << "the job's end message alone";
    EXPECT_TRUE(Boxes.Shown()[0].Text.startsWith(QStringLiteral("All 2 tracks extracted to ")))
        << qPrintable(Boxes.Shown()[0].Text);
    EXPECT_FALSE(w->ListView1->Row(2)->Checked());
    // The ripper is opened once for each of the two audio tracks and never for the data track.
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 2);
    EXPECT_TRUE(QFile::exists(Out.filePath(QStringLiteral("Track 1.wav"))));
    EXPECT_TRUE(QFile::exists(Out.filePath(QStringLiteral("Track 2.wav"))));
    EXPECT_FALSE(QFile::exists(Out.filePath(QStringLiteral("Track 3.wav"))));
    EXPECT_EQ(w->ListView1->Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
    EXPECT_EQ(w->ListView1->Row(1)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
    EXPECT_EQ(w->ListView1->Row(2)->SubItem(TTrackRow::siStatus), dataStatus);

    EXPECT_FALSE(pollRan);
    EXPECT_FALSE(hadOwner);
    EXPECT_TRUE(job.isNull()) << "the job window is destroyed after its showing";
    EXPECT_TRUE(w->Timer1->isActive()) << "the poll runs again after the job";
    // The WAV command leaves the encoder switched off.
    EXPECT_FALSE(w->RIPPER->Encode);
}

TEST_F(ExtractionCommandTest, Mp3CommandEncodesAndAFailingJobStillRestartsThePoll)
{
    auto w = Open(2, 0);
    w->ListView1->Row(0)->SetChecked(true);
    w->ListView1->Row(1)->SetChecked(true);
    // The output folder is a file: the first track cannot be created.
    QFile blocker(Out.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Settings.OutDir = blocker.fileName();
    ScriptEveryRange();

    QStringList reports;
    // The application-wide handler is swapped for a recorder and put back afterwards, so later
    // tests get the original handler.
    const TExceptionEvent previous = ApplicationOnException;
    ApplicationOnException = [&](QObject*, const std::exception& e) {
        reports << ExceptionMessage(e);
        // The job's failure is reported through this handler, which runs only after the modal job
        // window has gone.
        EXPECT_EQ(qobject_cast<Tfrmprg*>(QApplication::activeModalWidget()), nullptr)
            << "the job window is closed before the failure is reported";
    };
    w->ExtractTracksToMP3Files1Click();
    ApplicationOnException = previous;

    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.front().startsWith(
        QStringLiteral("No track was extracted.\n\n2 tracks were not extracted:\nTrack 1: Cannot "
                       "create file ") +
        blocker.fileName() + QStringLiteral("/Track 1.mp3: ") + blocker.fileName() +
        QStringLiteral(" is a file, not a folder\nTrack 2: ")))
        << qPrintable(reports.front());
    // The MP3 command switches the encoder on even though the job then fails.
    EXPECT_TRUE(w->RIPPER->Encode);
    // The names are found unusable before the disc is read.
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 0);
    EXPECT_TRUE(w->Timer1->isActive());
}

TEST_F(ExtractionCommandTest, AJobStopsThePlayerFirst)
{
    auto w = Open(2, 0);
    ScriptEveryRange();
    // The same check runs once with the track playing and once with it paused.
    for (const bool paused : {false, true}) {
        // Removing the first pass's file means the second pass does not meet an existing file.
        QFile::remove(Out.filePath(QStringLiteral("Track 2.wav")));
        w->ListView1->Row(1)->SetChecked(true);
        w->ListView1->SelectRow(0);
        w->btnPlayClick();
        if (paused)
            w->imgPauseClick();
        // The log is cleared so both indexes below come only from this extraction.
        Fake.ClearLog();
        w->ExtractTracksToWAVFiles1Click();
        const qsizetype stop = Fake.CallLog.indexOf(QStringLiteral("CR_StopPlayTrack"));
        ASSERT_GE(stop, 0) << paused;
        // Playback must stop before the ripper opens.
        EXPECT_LT(stop, Fake.CallLog.indexOf(QStringLiteral("CR_OpenRipper")));
        EXPECT_FALSE(w->PlayActive());
        EXPECT_EQ(w->ListView1->Row(1)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
    }
}

TEST_F(ExtractionCommandTest, OptionsReachTheEncoderOnlyWhenConfirmed)
{
    auto w = Open(1, 0);
    ASSERT_EQ(w->LameCoder1->Bitrate(), 128u);

    // Shown at a known position, so the dialog's placement can be measured against the main
    // window's frame.
    w->move(200, 150);
    w->show();
    QRect owner, placed;
    TfrmMain* main = w.get();
    // The callback runs once the dialog is on screen, picks 192 kbit/s and 22050 Hz, and then
    // cancels.
    WhenShown<TfrmOptions>([&owner, &placed, main](TfrmOptions* dialog) {
        // Owned by the main window (one task-bar entry) and opened centred over it.
        EXPECT_EQ(dialog->parentWidget(), main);
        owner = main->frameGeometry();
        placed = dialog->frameGeometry();
        dialog->ComboBox2->setCurrentIndex(dialog->ComboBox2->findText(QStringLiteral("192")));
        dialog->ComboBox1->setCurrentIndex(dialog->ComboBox1->findText(QStringLiteral("22050")));
        dialog->reject();
    });
    w->Options1Click();
    // The two centres may differ by at most 2 pixels in total, to allow for rounding.
    EXPECT_LE((owner.center() - placed.center()).manhattanLength(), 2);
    // A cancelled dialog leaves the encoder and the stored bitrate at 128 and 44100 Hz.
    EXPECT_EQ(w->LameCoder1->Bitrate(), 128u);
    EXPECT_EQ(w->LameCoder1->SampleRate(), 44100u);
    EXPECT_EQ(Settings.BitRates, 128);

    QPointer<TfrmOptions> shown;
    WhenShown<TfrmOptions>([&shown, main](TfrmOptions* dialog) {
        shown = dialog;
        EXPECT_EQ(dialog->parent(), main);
        dialog->ComboBox2->setCurrentIndex(dialog->ComboBox2->findText(QStringLiteral("192")));
        dialog->ComboBox1->setCurrentIndex(dialog->ComboBox1->findText(QStringLiteral("22050")));
        // Index 3 of the mode box must reach the encoder as `TLameMode(3)`.
        dialog->ComboBox4->setCurrentIndex(3);
        // Confirming the dialog is what copies all three choices into Settings and the encoder.
        dialog->OKClick();
    });
    w->Options1Click();
    EXPECT_EQ(Settings.BitRates, 192);
    EXPECT_EQ(w->LameCoder1->Bitrate(), 192u);
    EXPECT_EQ(w->LameCoder1->SampleRate(), 22050u);
    EXPECT_EQ(w->LameCoder1->Mode(), TLameMode(3));
    // The QPointer goes null when the dialog is deleted, which proves it does not outlive the
    // command.
    EXPECT_TRUE(shown.isNull()) << "the dialog is destroyed after its showing";
}

} // namespace
