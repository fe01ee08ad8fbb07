// The extraction window and its job against a scripted ripping library and encoder: names,
// the status line, the overwrite question, cancelling, the bar, failures and the output folder.
#include "ui/uprg.h"

#include "app/globals.h"
#include "cd/CDRIP.h"
#include "controls/GradProgress.h"
#include "mp3/MP3Info.h"
#include "support/FakeCDRip.h"
#include "support/FakeLameEnc.h"
#include "support/FileSizeLimit.h"
#include "support/gui/MessageBoxAnswerer.h"
#include "support/gui/ShellRecorder.h"
#include "ui/ButtonDialog.h"
#include "ui/uMain.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Googletest prints a QString in a failed expectation through this overload, as quoted UTF-8 text.
// It sits outside the anonymous namespace, at the scope where QString is declared.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Each fake track is 750 sectors long, which is 10 seconds at 75 sectors a second. Track i starts
// at sector i * 750, so the five tracks end at sector 3750.
constexpr int kTrackSectors = 750;
// 2352 bytes is one CD audio sector, so each chunk is four sectors, or 9408 bytes.
constexpr int kChunkBytes = 4 * 2352;

// The bytes of the ID3v2 tag an MP3 begins with (its 10-byte header and its body); 0 for none.
qsizetype Id3v2Size(const QByteArray& mp3)
{
    // An ID3v2 header is "ID3", two version bytes, one flags byte and four size bytes. Data
    // shorter than that header, or not starting with "ID3", counts as having no tag.
    if (!mp3.startsWith("ID3") || mp3.size() < 10)
        return 0;
    qsizetype body = 0;
    // The size is stored 7 bits per byte, high byte first. For example, size bytes 00 00 02 01
    // give (2 << 7) | 1 = 257, so the whole tag is 267 bytes.
    for (int i = 6; i < 10; ++i)
        body = (body << 7) | (mp3.at(i) & 0x7F);
    return 10 + body;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so comparing it with expected contents fails
    // instead of crashing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // The assertion returns only from this helper. The test still records the failure but goes on
    // running.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A ramp that differs from byte to byte, so a file holding it proves the bytes arrived.
QByteArray Pcm(int bytes, int seed)
{
    QByteArray pcm(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        pcm[i] = char((i * 7 + seed) & 0xFF);
    return pcm;
}

// Builds a main window over a scripted five-track library and encoder. It catches the
// application's exception reports in Reports, and Run opens one extraction window and returns its
// modal result.
class JobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        SetDefaultSettings();
        // The settings and album-info files are removed so the window built below starts with
        // neither saved settings nor saved titles.
        QFile::remove(SettingsFileName());
        QFile::remove(AlbumInfoFileName());
        // Two levels that do not exist yet: the job makes them.
        Settings.OutDir =
            QStringLiteral(" ") + Dir.filePath(QStringLiteral("Rips/Album")) + QStringLiteral(" ");
        // With this on, a fully successful job opens the output folder through the shell, where
        // Shell records it.
        Settings.OpenWhenDone = true;

        std::vector<int32_t> starts;
        for (int i = 0; i < 5; ++i)
            starts.push_back(i * kTrackSectors);
        // The drive's lead-out is at 5 * 750 = 3750, just after the last track's start at 3000.
        Fake.Drives.push_back(TFakeCDRip::MakeDrive("FAKE DRIVE", starts, 5 * kTrackSectors));
        // Each track reads as this same 28224-byte ramp, split into three 9408-byte chunks. The
        // WAV checks compare against this ramp.
        Fake.ScriptPcm(Pcm(3 * kChunkBytes, 1), kChunkBytes);
        // The MP3 tests expect 400 + 400 + 100 = 900 bytes of encoder stream between the two tags.
        Enc.ChunkOutput = {QByteArray(400, 'M'), QByteArray(400, 'P')};
        Enc.FlushOutput = QByteArray(100, '3');

        Main = std::make_unique<TfrmMain>(&Fake, &Enc);
        Main->Timer1->stop();
        // There is one row for each fake track.
        ASSERT_EQ(Main->ListView1->RowCount(), 5);

        SavedReport = ApplicationOnException;
        // Each report also records whether the job window was still visible. This lets a test
        // check that a failure is reported only after the window has closed.
        ApplicationOnException = [this](QObject*, const std::exception& e) {
            Reports.append(ExceptionMessage(e));
            WindowShownAtReport.append(Window != nullptr && Window->isVisible());
        };
    }

    // The previous handler is put back so that a lambda holding this fixture does not outlive it.
    void TearDown() override { ApplicationOnException = SavedReport; }

    // Out(QString()) returns the folder with a trailing '/'. The tests drop that slash with
    // chopped(1) when a message names the folder.
    QString Out(const QString& name) const
    {
        return Dir.filePath(QStringLiteral("Rips/Album/") + name);
    }

    TTrackRow* Row(int i) const { return Main->ListView1->Row(i); }

    // The boxes a job showed before its end message, which is the last one.
    qsizetype Questions() const { return Boxes.Shown().size() - 1; }
    QString EndMessage() const
    {
        // If no box was shown, this returns an empty string, so a missing end message fails the
        // comparison.
        return Boxes.Shown().isEmpty() ? QString() : Boxes.Shown().last().Text;
    }

    void Tick(std::initializer_list<int> rows)
    {
        // All rows are unchecked first, so only the rows listed here make up the job.
        for (int i = 0; i < Main->ListView1->RowCount(); ++i)
            Row(i)->SetChecked(false);
        for (int i : rows)
            Row(i)->SetChecked(true);
    }

    // Runs one job the way the main window does and returns its modal result. The first tick
    // comes sooner than a user's would, to keep the suite quick.
    int Run(bool toWav)
    {
        // Window points at the stack window only while exec runs. This lets the fake's callbacks
        // reach the labels and buttons; it is cleared before the window is destroyed.
        Tfrmprg frm(Main.get());
        Window = &frm;
        frm.ToWAV = toWav;
        // The window's own interval is 1000 ms, as the layout test shows.
        frm.Timer1->setInterval(20);
        // This hook lets a test change the window before its modal loop starts.
        if (OnWindow)
            OnWindow(frm);
        const int result = frm.exec();
        Window = nullptr;
        return result;
    }

    // The track (from 0) whose range the fake library is reading.
    int TrackBeingRead() const { return Fake.OpenStart / kTrackSectors; }

    QTemporaryDir Dir;
    TFakeCDRip Fake;
    TFakeLameEnc Enc;
    // The answerer records every message box and returns the answers queued with SetNextAnswer.
    TMessageBoxAnswerer Boxes;
    TShellRecorder Shell;
    std::unique_ptr<TfrmMain> Main;
    Tfrmprg* Window = nullptr;
    std::function<void(Tfrmprg&)> OnWindow;
    QStringList Reports;
    // This list runs in step with Reports, one entry for each report.
    QList<bool> WindowShownAtReport;
    TExceptionEvent SavedReport;
};

TEST(OutputNames, FolderAndTitleAreTrimmedAndJoinedOnce)
{
    EXPECT_EQ(OutputFileName(QStringLiteral("/home/u/Music"), QStringLiteral(" Song ")),
              QStringLiteral("/home/u/Music/Song.wav"));
    EXPECT_EQ(OutputFileName(QStringLiteral("  /home/u/Music/ "), QStringLiteral("Song")),
              QStringLiteral("/home/u/Music/Song.wav"));
    // An empty folder gives a path at the root of the file system. The job test below shows such a
    // folder is refused before anything is written.
    EXPECT_EQ(OutputFileName(QString(), QStringLiteral("Song")), QStringLiteral("/Song.wav"));
    // Nothing inside the title is replaced.
    EXPECT_EQ(OutputFileName(QStringLiteral("/m"), QStringLiteral("A  B: c?")),
              QStringLiteral("/m/A  B: c?.wav"));
}

TEST(OutputNames, OnlyPlainNamesAreTitles)
{
    // Only the slash counts as a separator, so a backslash passes. A leading dot is accepted, but
    // "." and ".." are not.
    for (const char* ok : {"Song", "AC\\DC", "Track 01: Intro?", "...And Justice", ".hidden"})
        EXPECT_TRUE(IsTitleFileName(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"", ".", "..", "../../escape", "a/b", "/etc/passwd", "tab\there",
                            "line\nbreak", "del\x7f"})
        EXPECT_FALSE(IsTitleFileName(QString::fromUtf8(bad))) << bad;
    // The NUL is added as a QChar because a C string would end at it.
    EXPECT_FALSE(IsTitleFileName(QStringLiteral("nul") + QChar(0) + QStringLiteral("x")));
}

TEST_F(JobTest, WindowIsLaidOutAsDesigned)
{
    Tfrmprg frm(Main.get());
    // The design's window, with a line for the whole job below the bar.
    EXPECT_EQ(frm.size(), QSize(373, 145 + Tfrmprg::JobLineHeight));
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Extracting..."));
    EXPECT_EQ(frm.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(frm.font().pixelSize(), 12);
    EXPECT_EQ(frm.GroupBox1->geometry(), QRect(8, 8, 353, 97));
    EXPECT_EQ(frm.lblStatus->pos(), QPoint(10, 23));
    EXPECT_EQ(frm.lblPath->geometry(), QRect(10, 52, 335, 45));
    EXPECT_TRUE(frm.lblPath->wordWrap());
    EXPECT_EQ(frm.prgTotalProgress->geometry(), QRect(8, 118, 270, 16));
    EXPECT_EQ(frm.prgTotalProgress->StartColor(), clMenu);
    EXPECT_EQ(frm.prgTotalProgress->EndColor(), clBlue);
    EXPECT_EQ(frm.prgTotalProgress->BackColor(), clMenu);
    EXPECT_EQ(frm.prgTotalProgress->font().pixelSize(), 11);
    EXPECT_TRUE(frm.prgTotalProgress->ShowDec);
    EXPECT_EQ(frm.btnCancel->geometry(), QRect(286, 114, 75, 23));
    EXPECT_EQ(frm.btnCancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(frm.Timer1->interval(), 1000);
    EXPECT_TRUE(frm.Timer1->isActive());

    frm.ToWAV = false;
    // The timer is stopped so that showing the window does not start extracting.
    frm.Timer1->stop(); // only the showing is looked at here
    frm.show();
    // The title depends on ToWAV and is set when the window is shown; before that it reads
    // "Extracting...".
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Extract To MP3 files"));
    EXPECT_EQ(frm.lblStatus->text(), QStringLiteral("Initializing..."));
    EXPECT_TRUE(frm.Starting);
    EXPECT_FALSE(frm.prgTotalProgress->ShowDec);
    frm.hide();
}

TEST_F(JobTest, TickedRowsAreExtractedInOrderIntoNewFolders)
{
    // Rows 1, 2 and 4 give Track02, the retitled row, and Track05, in that order.
    Tick({1, 2, 4});
    Row(2)->SetCaption(QStringLiteral("  Second Song "));
    QStringList status, path, job;
    // Call 0 is the first chunk of each track, so the labels are read once for each track.
    Fake.OnRipChunk = [&](int call) {
        if (call == 0) {
            status << Window->lblStatus->text();
            path << Window->lblPath->text();
            job << Window->lblJob->text();
        }
    };

    EXPECT_EQ(Run(true), mrOk);

    // The status keeps the caption's own spaces, while the file name below is trimmed to "Second
    // Song.wav".
    EXPECT_EQ(status, QStringList({QStringLiteral("Extract Track02 (1 of 3)..."),
                                   QStringLiteral("Extract   Second Song  (2 of 3)..."),
                                   QStringLiteral("Extract Track05 (3 of 3)...")}));
    EXPECT_EQ(path.at(1), QStringLiteral("To ") + Out(QStringLiteral("Second Song.wav")));
    // The whole job under the bar: the tracks are alike, so each is a third of it.
    ASSERT_EQ(job.size(), 3);
    // The figure is what is done before the track starts. One of three tracks is 33%, and two of
    // three tracks, 66.7%, shows as 66, so the value is cut rather than rounded.
    EXPECT_TRUE(job[1].startsWith(QStringLiteral("Track 2 of 3, 33% of the job")))
        << qPrintable(job[1]);
    EXPECT_TRUE(job[2].startsWith(QStringLiteral("Track 3 of 3, 66% of the job")))
        << qPrintable(job[2]);
    const QByteArray pcm = Pcm(3 * kChunkBytes, 1);
    for (const char* name : {"Track02.wav", "Second Song.wav", "Track05.wav"}) {
        const QByteArray wav = ReadFile(Out(QString::fromUtf8(name)));
        // Each file is a 44-byte WAV header plus 28224 bytes, or 28268 bytes in all.
        ASSERT_EQ(wav.size(), 44 + pcm.size()) << name;
        EXPECT_TRUE(wav.startsWith("RIFF"));
        EXPECT_TRUE(wav.mid(44) == pcm) << name;
    }
    EXPECT_FALSE(QFile::exists(Out(QStringLiteral("Track01.wav"))));
    // Unticked rows keep "--", and only the rows that were extracted show "OK".
    const QStringList expected = {QStringLiteral("--"), QStringLiteral("OK"), QStringLiteral("OK"),
                                  QStringLiteral("--"), QStringLiteral("OK")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Row(i)->SubItem(TTrackRow::siStatus), expected.at(i)) << i;
    ASSERT_EQ(Boxes.Shown().size(), 1);
    EXPECT_EQ(Boxes.Shown()[0].Kind, TMsgDlgType::mtInformation);
    EXPECT_EQ(EndMessage(),
              QStringLiteral("All 3 tracks extracted to ") + Out(QString()).chopped(1) + u'.');
    EXPECT_TRUE(Reports.isEmpty());
    ASSERT_EQ(Shell.Opened().size(), 1);
    EXPECT_EQ(Shell.Opened().first(),
              QUrl::fromLocalFile(Dir.filePath(QStringLiteral("Rips/Album"))));
    // After the job, the main window's progress is back to 0 and the fake has no range left open.
    EXPECT_EQ(Main->RipProgress(), 0);
    EXPECT_FALSE(Fake.RangeOpen);
}

TEST_F(JobTest, AnsweringNoEndsTheJobAndLeavesTheRestAlone)
{
    Tick({0, 1, 2});
    // Track01 does not exist, so the first question comes for Track02. Answering No there ends the
    // job before Track03 is reached, so only one question is asked.
    ASSERT_TRUE(QDir().mkpath(Out(QString())));
    WriteFile(Out(QStringLiteral("Track02.wav")), "old two");
    WriteFile(Out(QStringLiteral("Track03.wav")), "old three");
    Boxes.SetNextAnswer(mrNo);

    EXPECT_EQ(Run(true), mrOk);

    ASSERT_EQ(Questions(), 1);
    const TMessageBoxRequest& box = Boxes.Shown().first();
    EXPECT_EQ(box.Text, Out(QStringLiteral("Track02.wav")) +
                            QStringLiteral(" already exists,do you want to replace it?"));
    EXPECT_EQ(box.Caption, QApplication::applicationDisplayName());
    EXPECT_EQ(box.Kind, TMsgDlgType::mtWarning);
    // Escape on this box means No, and Enter means Yes.
    EXPECT_EQ(box.Buttons,
              QList<TMsgDlgBtn>({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbYesToAll}));
    EXPECT_EQ(box.ButtonCaptions, QStringList({QStringLiteral("&Yes"), QStringLiteral("&No"),
                                               QStringLiteral("Replace &All")}));
    EXPECT_EQ(box.DefaultResult, mrYes);
    EXPECT_EQ(box.EscapeResult, mrNo);
    EXPECT_TRUE(box.Beep);

    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
    EXPECT_EQ(Row(1)->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
    EXPECT_EQ(Row(2)->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
    EXPECT_EQ(EndMessage(), QStringLiteral("1 of 3 tracks extracted to ") +
                                Out(QString()).chopped(1) +
                                QStringLiteral(".\n1 track kept as its file was already there.\n1 "
                                               "track not begun: the job ended at a file kept."));
    EXPECT_EQ(ReadFile(Out(QStringLiteral("Track02.wav"))), QByteArray("old two"));
    EXPECT_EQ(ReadFile(Out(QStringLiteral("Track03.wav"))), QByteArray("old three"));
    // Because the job did not extract every track, no folder was opened.
    EXPECT_TRUE(Shell.Opened().isEmpty());
}

TEST_F(JobTest, ReplaceAllHoldsForOneJobOnly)
{
    Tick({0, 1, 2});
    ASSERT_TRUE(QDir().mkpath(Out(QString())));
    for (const char* name : {"Track01.mp3", "Track02.mp3", "Track03.mp3"})
        WriteFile(Out(QString::fromUtf8(name)), "old");
    // Replace All on the first question covers Track02 and Track03 as well.
    Boxes.SetNextAnswer(mrYesToAll);

    EXPECT_EQ(Run(false), mrOk);
    EXPECT_EQ(Questions(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Row(i)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
        const QByteArray mp3 = ReadFile(Out(QStringLiteral("Track0%1.mp3").arg(i + 1)));
        EXPECT_GT(Id3v2Size(mp3), 0) << i;
        // Each file is the ID3v2 tag, then 900 bytes of encoder stream, then the 128-byte tag that
        // starts with "TAG".
        EXPECT_EQ(mp3.size(), Id3v2Size(mp3) + 900 + 128) << i;
        EXPECT_TRUE(mp3.right(128).startsWith("TAGTrack0")) << i;
    }

    Boxes.Clear();
    // A second job asks again for each of the three files, and ConfirmReplace stays on, so Replace
    // All was not saved.
    Boxes.SetNextAnswer(mrYes);
    Boxes.SetNextAnswer(mrYes);
    Boxes.SetNextAnswer(mrYes);
    EXPECT_EQ(Run(false), mrOk);
    EXPECT_EQ(Questions(), 3);
    EXPECT_TRUE(Settings.ConfirmReplace);
}

TEST_F(JobTest, Mp3FilesCarryTheRowTitle)
{
    Tick({3});
    // The leading space is kept in the tag but not in the file name.
    Row(3)->SetCaption(QStringLiteral(" A title that is longer than thirty characters"));

    EXPECT_EQ(Run(false), mrOk);

    const QByteArray mp3 =
        ReadFile(Out(QStringLiteral("A title that is longer than thirty characters.mp3")));
    // The encoder's stream, between the full tag in front and the title tag at the end.
    ASSERT_GT(Id3v2Size(mp3), 0);
    ASSERT_EQ(mp3.size(), Id3v2Size(mp3) + 900 + 128);
    const QByteArray tag = mp3.right(128);
    EXPECT_TRUE(tag.startsWith("TAG"));
    // The caption as the row holds it, cut to the field.
    EXPECT_EQ(tag.mid(3, 30), QByteArray(" A title that is longer than t"));
    // Bytes 33 to 62 are the tag's next 30-byte field, filled with spaces.
    EXPECT_EQ(tag.mid(33, 30), QByteArray(30, ' '));
    // The tag's last byte is fixed at 12.
    EXPECT_EQ(uint8_t(tag.at(127)), 12);
    EXPECT_FALSE(Fake.CallLog.isEmpty());
    EXPECT_TRUE(Reports.isEmpty());
}

TEST_F(JobTest, AFolderThatIsNoFullPathIsRefusedBeforeAnythingIsWritten)
{
    // Such a folder once meant the root of the file system. The job runs in a child process
    // whose root is a folder of this test, so even a job that went wrong writes nowhere else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "confining the job to a folder of its own (chroot) needs root";
    const QString jail = Dir.filePath(QStringLiteral("jail"));
    ASSERT_TRUE(QDir().mkpath(jail));
    Tick({0, 1});
    // The list covers empty, blank, relative and home-relative folders, none of them a full path.
    const char* hostile[] = {"", "   ", "Music", "./Music", "~someone/Music"};

    // The child works on its own copy of the fixture, so its Settings and Reports do not reach the
    // parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // chdir("/") moves the working folder inside the jail. Exit code 90 marks a failed chroot,
        // which no count of failures can reach.
        if (::chroot(QFile::encodeName(jail).constData()) != 0 || ::chdir("/") != 0)
            ::_exit(90);
        int failures = 0;
        for (const char* outDir : hostile) {
            Reports.clear();
            Settings.OutDir = QString::fromUtf8(outDir);
            Tfrmprg frm(Main.get());
            // One show and one tick are called by hand, without a modal loop. This is the point
            // where a job would open its first track.
            frm.FormShow();
            frm.Timer1Timer();
            // Refused means exactly one report ending with the advice, no ripper opened, and no
            // job still running.
            const bool told =
                Reports.size() == 1 &&
                Reports.first().endsWith(QStringLiteral("choose an output folder in the options"));
            if (!told || Fake.Count(QStringLiteral("CR_OpenRipper")) != 0 || frm.Running()) {
                std::fprintf(stderr, "OutDir \"%s\": %s\n", outDir,
                             qPrintable(Reports.join(QStringLiteral(" | "))));
                ++failures;
            }
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "cases that were not refused, or 90: no chroot";
    // An empty jail shows that no refused case wrote anything, even in the folder treated as root.
    EXPECT_TRUE(QDir(jail).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << qPrintable(QDir(jail).entryList(QDir::AllEntries | QDir::Hidden).join(u' '));
    // The parent's row is untouched, since the job ran only in the child.
    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
}

TEST_F(JobTest, CancelDuringTheFirstRowStopsTheJob)
{
    Tick({0, 1, 2});
    Fake.OnRipChunk = [&](int call) {
        // The cancel comes after the second chunk of the first track, while that track is in the
        // middle of being read.
        if (call == 1 && TrackBeingRead() == 0)
            Window->btnCancel->click();
    };

    EXPECT_EQ(Run(true), mrCancel);

    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("Cancelled"));
    EXPECT_EQ(Row(1)->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
    EXPECT_EQ(Row(2)->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
    // Half a track under its name would pass for the whole of it.
    EXPECT_TRUE(
        QDir(Out(QString())).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // Only the first track was ever opened.
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 1);
    EXPECT_TRUE(Shell.Opened().isEmpty());
    EXPECT_TRUE(Reports.isEmpty()) << "a cancel is no failure";
    ASSERT_EQ(Boxes.Shown().size(), 1);
    EXPECT_EQ(Boxes.Shown()[0].Kind, TMsgDlgType::mtWarning);
    EXPECT_EQ(EndMessage(), QStringLiteral("No track was extracted.\n"
                                           "2 tracks not begun: the job was cancelled.\n\n"
                                           "A track was not extracted:\nTrack01: "
                                           "cancelled; what was read of it is not kept"));
}

TEST_F(JobTest, EscapeAndClosingCancelInsteadOfHidingARunningJob)
{
    Tick({0, 1});
    Fake.OnRipChunk = [&](int call) {
        if (call == 0) {
            // The Escape key and the close request both leave the window visible while the job
            // runs. The job then ends cancelled rather than hidden.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(Window, &escape);
            EXPECT_TRUE(Window->isVisible());
            Window->close();
            EXPECT_TRUE(Window->isVisible());
        }
    };
    EXPECT_EQ(Run(true), mrCancel);
    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("Cancelled"));
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 1);
}

// Minimising the window and restoring it shows it again in the middle of its job.
TEST_F(JobTest, RestoringTheWindowKeepsTheJobsStatusAndItsCancel)
{
    Tick({0, 1});
    Fake.OnRipChunk = [&](int call) {
        if (call != 0 || TrackBeingRead() != 0)
            return;
        // Showing the window sets "Initializing..." and a new title. Restoring it after a minimise
        // must not reset the running job's status, title or pending cancel.
        Window->btnCancel->click();
        Window->setWindowState(Qt::WindowMinimized);
        Window->setWindowState(Qt::WindowNoState);
        EXPECT_EQ(Window->lblStatus->text(), QStringLiteral("Extract Track01 (1 of 2)..."));
        EXPECT_EQ(Window->windowTitle(), QStringLiteral("Extract To WAV files"));
        EXPECT_TRUE(Window->CancelRequested);
    };
    EXPECT_EQ(Run(true), mrCancel);
    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("Cancelled"));
    EXPECT_EQ(Row(1)->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 1);
}

TEST_F(JobTest, LongTitlesAndPathsKeepTheCountAndTheExtensionInSight)
{
    // The title is 8 + 30 + 33 + 120 + 8 = 199 characters, too wide for the status label.
    const QString title = QStringLiteral("Opening ") + QString(30, QLatin1Char('x')) +
                          QStringLiteral(" a very long title in many words ") +
                          QString(120, QLatin1Char('y')) + QStringLiteral(" Closing");
    Settings.OutDir = Dir.filePath(QStringLiteral("Music/") + QString(150, QLatin1Char('f')));
    Tick({1, 3});
    Row(1)->SetCaption(title);
    QString status, statusTip, path, pathTip;
    bool fits = false;
    Fake.OnRipChunk = [&](int call) {
        if (call == 0 && TrackBeingRead() == 1) {
            const QLabel* label = Window->lblStatus;
            // The status must fit on one line, and each line of the path must fit the path label's
            // width.
            fits = QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width();
            for (const QString& line : Window->lblPath->text().split(QLatin1Char('\n')))
                fits = fits && QFontMetrics(Window->lblPath->font()).horizontalAdvance(line) <=
                                   Window->lblPath->width();
            status = Window->lblStatus->text();
            statusTip = Window->lblStatus->toolTip();
            path = Window->lblPath->text();
            pathTip = Window->lblPath->toolTip();
        }
    };
    EXPECT_EQ(Run(false), mrOk);

    const QString name = Settings.OutDir + QLatin1Char('/') + title + QStringLiteral(".mp3");
    EXPECT_EQ(statusTip, QStringLiteral("Extract ") + title + QStringLiteral(" (1 of 2)..."));
    EXPECT_TRUE(status.startsWith(QStringLiteral("Extract Opening "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(" Closing (1 of 2)..."))) << status.toStdString();
    // The status is cut in its middle with an ellipsis, keeping the start, the end and the count.
    // The tooltips keep the full text.
    EXPECT_TRUE(status.contains(QChar(0x2026)));
    EXPECT_TRUE(fits);
    EXPECT_EQ(pathTip, QStringLiteral("To ") + name);
    EXPECT_TRUE(path.startsWith(QStringLiteral("To ") + Dir.path())) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(" Closing.mp3"))) << path.toStdString();
    // The path wraps to at most three lines.
    EXPECT_LE(path.count(QLatin1Char('\n')), 2);
}

TEST_F(JobTest, CancelBeforeTheFirstTickEndsTheJobAtOnce)
{
    Tick({0});
    OnWindow = [](Tfrmprg& frm) {
        // The 60-second interval keeps the first tick away. The single shot clicks Cancel as soon
        // as the modal loop starts.
        frm.Timer1->setInterval(60000);
        QTimer::singleShot(0, &frm, [&frm] { frm.btnCancel->click(); });
    };
    EXPECT_EQ(Run(true), mrCancel);
    // No drive was opened, and the row keeps its earlier status.
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 0);
    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
}

TEST_F(JobTest, TheBarFollowsEachTrackWhileItRuns)
{
    Tick({0, 1});
    Fake.Script.clear();
    for (int p : {20, 40, 60, 80, 100})
        Fake.Script.push_back({cdrip::CDEX_OK, Pcm(kChunkBytes, p), 0, 0, p});
    // The fifth chunk ends the track.
    Fake.Script.back().Status = cdrip::CDEX_RIPPING_DONE;
    std::vector<std::vector<double>> seen(2);
    // Slower than the bar's refresh, as a real drive is; the window runs on meanwhile.
    Fake.OnRipChunkInReader = [](int) { QThread::msleep(Tfrmprg::BarRefreshInterval + 100); };
    Fake.OnRipChunk = [&](int) {
        // The bar's position is recorded against the track being read at each chunk.
        seen[size_t(TrackBeingRead())].push_back(Window->prgTotalProgress->Position());
    };

    EXPECT_EQ(Run(true), mrOk);

    // Each call sees the percentage the previous chunk reported: the bar moved inside the
    // job's one tick, and it starts again with the second track rather than adding up.
    EXPECT_EQ(seen[0], std::vector<double>({0, 20, 40, 60, 80}));
    ASSERT_EQ(seen[1].size(), 5u);
    // The first value for the second track is not compared; the later ones show the bar restarting
    // at 20.
    EXPECT_EQ(std::vector<double>(seen[1].begin() + 1, seen[1].end()),
              std::vector<double>({20, 40, 60, 80}));
    EXPECT_EQ(Main->RipProgress(), 0);
}

TEST_F(JobTest, FailedRowsDoNotEndTheJobAndAreReportedOnceAfterTheWindowCloses)
{
    Tick({0, 1, 2, 3});
    // An earlier job's "OK" must not pass the failure off as a success.
    Row(1)->SetSubItem(TTrackRow::siStatus, QStringLiteral("OK"));
    // A caption with a slash is no plain name, so this row fails before the drive is opened.
    Row(1)->SetCaption(QStringLiteral("A/B"));
    Fake.OnRipChunk = [&](int call) {
        if (call == 0 && TrackBeingRead() == 0)
            Fake.OpenFailures = 1; // the third track will not open; the fourth will
    };

    EXPECT_EQ(Run(true), mrOk);

    // The job goes on past both failures and reports once, after its window is hidden.
    ASSERT_EQ(Reports.size(), 1);
    EXPECT_TRUE(Reports[0].startsWith(QStringLiteral("2 of 4 tracks extracted to ") +
                                      Out(QString()).chopped(1) +
                                      QStringLiteral(".\n\n2 tracks were not extracted:\nA/B: ")))
        << qPrintable(Reports[0]);
    EXPECT_TRUE(Reports[0].contains(
        QStringLiteral("\nTrack03: The drive could not be opened for reading track 3")));
    EXPECT_EQ(WindowShownAtReport, QList<bool>({false}));
    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
    EXPECT_EQ(Row(1)->SubItem(TTrackRow::siStatus), QStringLiteral("Failed"));
    EXPECT_EQ(Row(2)->SubItem(TTrackRow::siStatus), QStringLiteral("Failed"));
    EXPECT_EQ(Row(3)->SubItem(TTrackRow::siStatus), QStringLiteral("OK"));
    EXPECT_EQ(Main->RipProgress(), 0);
}

TEST_F(JobTest, AFullDiskOrAnUnmakeableFolderIsReportedNotSkipped)
{
    Tick({0, 1});
    {
        ASSERT_TRUE(QDir().mkpath(Out(QString())));
        // The limit is 44 + 9408 + 100 = 9552 bytes, so the header and the first chunk fit and the
        // second chunk's write fails.
        const TFileSizeLimit full(44 + kChunkBytes + 100);
        EXPECT_EQ(Run(true), mrOk);
    }
    ASSERT_EQ(Reports.size(), 1);
    EXPECT_TRUE(Reports[0].startsWith(
        QStringLiteral("No track was extracted.\n\n2 tracks were not extracted:\nTrack01: Write "
                       "error: ") +
        Out(QStringLiteral("Track01.wav")) + QStringLiteral(": file too large\n")))
        << qPrintable(Reports[0]);
    EXPECT_EQ(WindowShownAtReport, QList<bool>({false}));
    // The second track hits the same limit. The job still tries it instead of skipping it.
    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("Failed"));
    EXPECT_EQ(Row(1)->SubItem(TTrackRow::siStatus), QStringLiteral("Failed"));

    // A folder that cannot be made shows as the file that cannot be created in it.
    Reports.clear();
    const QString blocker = Dir.filePath(QStringLiteral("plain file"));
    // A plain file where a folder should be keeps the output folder from being made.
    WriteFile(blocker, "x");
    Settings.OutDir = blocker + QStringLiteral("/Sub");
    Tick({0});
    EXPECT_EQ(Run(true), mrOk);
    EXPECT_EQ(Reports, QStringList({QStringLiteral("No track was extracted.\n\n"
                                                   "A track was not extracted:\nTrack01: "
                                                   "Cannot create file ") +
                                    blocker + QStringLiteral("/Sub/Track01.wav: ") + blocker +
                                    QStringLiteral(" is a file, not a folder")}));
    EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("Failed"));
}

TEST_F(JobTest, TitlesNeverReachOutsideTheOutputFolder)
{
    Settings.OutDir = Dir.filePath(QStringLiteral("a/b/out"));
    // Opening no folder keeps the shell out of this loop of failing jobs.
    Settings.OpenWhenDone = false;
    ASSERT_TRUE(QDir().mkpath(Settings.OutDir));
    // Each title either climbs out of the folder or names a folder inside it.
    const QString bad[] = {QStringLiteral("../../escape"), QStringLiteral("sub/../../x"),
                           QStringLiteral(".."), QStringLiteral("new/folder")};
    for (const QString& title : bad) {
        SCOPED_TRACE(title.toStdString());
        Reports.clear();
        Tick({0});
        Row(0)->SetCaption(title);
        // The status is reset for each title, so each run's "Failed" is its own.
        Row(0)->SetSubItem(TTrackRow::siStatus, QStringLiteral("--"));

        EXPECT_EQ(Run(true), mrOk);

        ASSERT_EQ(Reports.size(), 1);
        // Each bad title is reported with the reason TitleFileNameProblem gives, and the drive is
        // never opened.
        EXPECT_EQ(Reports.first(), QStringLiteral("No track was extracted.\n\n"
                                                  "A track was not extracted:\n") +
                                       title + QStringLiteral(": Cannot create file ") +
                                       Settings.OutDir + QLatin1Char('/') + title +
                                       QStringLiteral(".wav: ") + TitleFileNameProblem(title));
        EXPECT_FALSE(TitleFileNameProblem(title).isEmpty());
        EXPECT_EQ(Row(0)->SubItem(TTrackRow::siStatus), QStringLiteral("Failed"));
        EXPECT_EQ(Fake.Count(QStringLiteral("CR_OpenRipper")), 0);
    }
    // Nothing anywhere but the output folder itself.
    QStringList made;
    // The whole test folder is walked, hidden entries included, to show that nothing was made
    // beside the output folder.
    QDirIterator it(Dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        made << QDir(Dir.path()).relativeFilePath(it.next());
    made.sort();
    EXPECT_EQ(made,
              QStringList({QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/out")}));
}

TEST(ButtonDialog, CaptionsFollowTheBoxsOwnButtonOrder)
{
    TMessageBoxAnswerer boxes;
    boxes.SetNextAnswer(mrNo);
    // The buttons are given out of order, with No twice. The box shows Yes, No, Cancel once each,
    // and the captions go in that order, so "First" is Yes.
    const int result = ShowButtonDialog(
        QStringLiteral("Text"), QStringLiteral("Caption"), TMsgDlgType::mtConfirmation,
        {QStringLiteral("First"), QString()},
        {TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo});
    // The queued answer is returned as it is.
    EXPECT_EQ(result, mrNo);
    ASSERT_EQ(boxes.Shown().size(), 1);
    const TMessageBoxRequest& box = boxes.Shown().first();
    EXPECT_EQ(box.Caption, QStringLiteral("Caption"));
    EXPECT_EQ(box.Kind, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(box.Buttons,
              QList<TMsgDlgBtn>({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}));
    EXPECT_EQ(box.ButtonCaptions, QStringList({QStringLiteral("First"), QString()}));
    EXPECT_EQ(box.DefaultResult, mrYes);
    EXPECT_EQ(box.EscapeResult, mrCancel);
    EXPECT_TRUE(box.Beep);

    // Unanswered, the box goes the Escape button's way: OK when it is the only one.
    EXPECT_EQ(ShowButtonDialog(QStringLiteral("T"), QStringLiteral("C"), TMsgDlgType::mtError, {},
                               {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbRetry}),
              mrOk);
    // OK is also the default button here.
    EXPECT_EQ(boxes.Shown().last().DefaultResult, mrOk);
}

} // namespace
