#include "ui/uprg.h"

#include "app/Options.h"
#include "app/OutputFiles.h"
#include "app/RipJob.h"
#include "app/TrackTags.h"
#include "app/Verification.h"
#include "app/globals.h"
#include "base/Exception.h"
#include "cd/CDRIP.h"
#include "controls/GradProgress.h"
#include "mp3/MP3Info.h"
#include "net/DiscVerifier.h"
#include "platform/shell/Shell.h"
#include "ui/ButtonDialog.h"
#include "ui/ElidedText.h"
#include "ui/uMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

const QString DesignCaption = QStringLiteral("Extracting...");
const QString WavCaption = QStringLiteral("Extract To WAV files");
const QString Mp3Caption = QStringLiteral("Extract To MP3 files");
const QString FlacCaption = QStringLiteral("Extract To FLAC files");
const QString Initializing = QStringLiteral("Initializing...");
const QString CancelCaption = QStringLiteral("Cancel");
const QString ReplaceQuestion = QStringLiteral(" already exists,do you want to replace it?");
const QString UnknownFailure = QStringLiteral("The extraction stopped on an unknown failure");

} // namespace

Tfrmprg::Tfrmprg(TfrmMain* mainForm, QWidget* parent) : QDialog(parent), FMain(mainForm)
{
    CreateControls();

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    Timer1->start();

    FBarTimer = new QTimer(this);
    FBarTimer->setInterval(BarRefreshInterval);
    connect(FBarTimer, &QTimer::timeout, this, [this] { RefreshBar(); });
}

Tfrmprg::~Tfrmprg() = default;

void Tfrmprg::CreateControls()
{
    setWindowTitle(DesignCaption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight + JobLineHeight);
    setModal(true);

    QFont windowFont(QStringLiteral("Arial"));
    windowFont.setPixelSize(12);
    setFont(windowFont);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 353, 97);

    lblStatus = new QLabel(GroupBox1);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // Wide enough for the group box; a long title is cut at its frame, not drawn over it.
    lblStatus->setGeometry(10, 23, 335, 16);
    lblStatus->setTextFormat(Qt::PlainText);

    lblPath = new QLabel(GroupBox1);
    lblPath->setObjectName(QStringLiteral("lblPath"));
    lblPath->setGeometry(10, 52, 335, 45);
    lblPath->setTextFormat(Qt::PlainText);
    lblPath->setWordWrap(true);
    lblPath->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    prgTotalProgress = new TGradProgress(this);
    prgTotalProgress->setObjectName(QStringLiteral("prgTotalProgress"));
    prgTotalProgress->setGeometry(8, 118, 270, 16);
    prgTotalProgress->SetStyle(gsHorizontal);
    prgTotalProgress->SetBevelStyle(bsLowered);
    prgTotalProgress->SetBevelWidth(1);
    prgTotalProgress->SetStartColor(clMenu);
    prgTotalProgress->SetEndColor(clBlue);
    prgTotalProgress->SetBackColor(clMenu);
    prgTotalProgress->SetMaxValue(100);
    prgTotalProgress->SetStep(1);
    prgTotalProgress->SetShowPercent(true);
    prgTotalProgress->ShowDec = true;
    prgTotalProgress->SetFontColor(clWhite);
    QFont barFont = windowFont;
    barFont.setPixelSize(11);
    prgTotalProgress->setFont(barFont);

    btnCancel = new QPushButton(CancelCaption, this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(286, 114, 75, 23);
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(btnCancel); });

    lblJob = new QLabel(this);
    lblJob->setObjectName(QStringLiteral("lblJob"));
    lblJob->setGeometry(10, ClientHeight - 4, ClientWidth - 20, JobLineHeight);
    lblJob->setTextFormat(Qt::PlainText);
}

void Tfrmprg::showEvent(QShowEvent* event)
{
    if (!FPlaced) {
        FPlaced = true;
        QRect around;
        if (FMain != nullptr && FMain->isVisible())
            around = FMain->frameGeometry();
        else if (const QScreen* screen = QGuiApplication::primaryScreen())
            around = screen->availableGeometry();
        if (around.isValid())
            move(around.center() - QPoint(width() / 2, height() / 2));
    }
    // Restoring the window from the task bar shows it again, in the middle of its job: the job's
    // state and a Cancel pressed before must survive that.
    if (!event->spontaneous() && !FFormShown) {
        FFormShown = true;
        FormShow(this);
    }
    QDialog::showEvent(event);
}

void Tfrmprg::FormShow(QObject*)
{
    Starting = true;
    // A Cancel pressed between showing and the first tick belongs to this job.
    CancelRequested = false;
    btnCancel->setEnabled(true);
    lblStatus->setText(Initializing);
    lblStatus->setToolTip(QString());
    lblJob->clear();
    setWindowTitle(ToFLAC ? FlacCaption : ToWAV ? WavCaption : Mp3Caption);
    prgTotalProgress->SetPosition(0);
    prgTotalProgress->ShowDec = false;
}

void Tfrmprg::ShowRowStatus(const QString& caption, int k, int total)
{
    const QString head = QStringLiteral("Extract ");
    const QString tail = QStringLiteral(" (") + QString::number(k) + QStringLiteral(" of ") +
                         QString::number(total) + QStringLiteral(")...");
    // A long title gives way in its middle, so the count stays in sight.
    const QFontMetrics metrics(lblStatus->font());
    const int room = lblStatus->contentsRect().width() - metrics.horizontalAdvance(head + tail);
    lblStatus->setText(head + metrics.elidedText(caption, Qt::ElideMiddle, qMax(room, 0)) + tail);
    lblStatus->setToolTip(head + caption + tail);
}

void Tfrmprg::ShowOutputPath(const QString& name)
{
    // A long path gives way in its middle, so the file's name and extension stay in sight.
    const QString text = QStringLiteral("To ") + name;
    const QRect room = lblPath->contentsRect();
    const int lines = room.height() / QFontMetrics(lblPath->font()).lineSpacing();
    lblPath->setText(ElideMiddleLines(text, lblPath->font(), room.width(), lines));
    lblPath->setToolTip(text);
}

void Tfrmprg::ShowJobProgress()
{
    if (FProgress.Total() > 0)
        lblJob->setText(FProgress.Text());
}

void Tfrmprg::Timer1Timer(QObject*)
{
    RefreshBar();
    if (!Starting || FRunning)
        return;
    RunJob();
}

void Tfrmprg::RefreshBar()
{
    if (FMain != nullptr)
        prgTotalProgress->SetPosition(FMain->RipProgress());
    if (FRunning)
        ShowJobProgress();
}

void Tfrmprg::btnCancelClick(QObject*)
{
    CancelRequested = true;
    btnCancel->setEnabled(false);
    if (FJob != nullptr)
        FJob->Cancel();
    else if (FMain != nullptr && FMain->RIPPER != nullptr)
        FMain->RIPPER->AbortRip();
    // Before the first tick there is nothing to stop: end the job at once instead of letting
    // the user wait for the timer.
    if (Starting && !FRunning)
        Timer1Timer(this);
}

void Tfrmprg::reject()
{
    if (Starting || FRunning) {
        if (!CancelRequested)
            btnCancelClick(this);
        return;
    }
    QDialog::reject();
}

QString Tfrmprg::GetOutputfilename(int Index) const
{
    const TTrackRow* row = FMain->ListView1->Row(Index);
    const QString folder = OutputFolderProblem(Settings.OutDir).isEmpty()
                               ? OutputFolderPath(Settings.OutDir)
                               : Settings.OutDir;
    return OutputFileName(folder, row != nullptr ? row->Caption() : QString());
}

void Tfrmprg::RunJob()
{
    Starting = false;
    FRunning = true;
    FBarTimer->start();
    Settings.ConfirmReplace = true;

    bool answeredNo = false;
    int total = 0;
    QString jobFolder;
    std::vector<TTrackOutcome> outcomes;
    std::exception_ptr failure;
    TJobVerification verification;
    QString logProblem;
    TJobCover cover;
    QStringList tagProblems;
    try {
        TCDRIP* ripper = FMain->RIPPER;
        const TListView* list = FMain->ListView1;
        ripper->ReadOffset = Settings.ReadOffset;
        // A folder that is not a full path is refused before anything is written: it would
        // put the files at the root, or wherever the program happened to be started.
        const QString folder = OutputFolderPath(Settings.OutDir);
        // What the album file holds for the disc, for the fields the window does not know (a
        // file another program wrote since the disc was shown).
        TAlbumTag stored;
        if (!ripper->Tracks.empty())
            ReadStoredAlbumInfo(ripper->GetDiscID(), stored.Artist, stored.Album, stored.Year,
                                stored.Genre);
        ripper->FlacLevel = Settings.FlacLevel;
        std::vector<TRipJobTrack> tracks, disc;
        std::vector<int> rows;
        std::vector<int32_t> sectors;
        for (int i = 0; i < list->RowCount(); ++i) {
            const TTrackRow* row = list->Row(i);
            disc.push_back({StrToInt(row->SubItem(TTrackRow::siTocIndex)), row->Caption()});
            // The disc's artist, album, year and genre as the window keeps them (saved, or from
            // the release taken), for the tags and the naming pattern.
            TAlbumTag& album = disc.back().Album;
            album = FMain->AlbumTag(i);
            const std::pair<QString*, const QString*> fields[] = {{&album.Artist, &stored.Artist},
                                                                  {&album.Album, &stored.Album},
                                                                  {&album.Year, &stored.Year},
                                                                  {&album.Genre, &stored.Genre}};
            for (const auto& [field, fallback] : fields) {
                if (field->isEmpty())
                    *field = *fallback;
            }
            if (!row->Checked())
                continue;
            const int toc = disc.back().TocIndex;
            tracks.push_back(disc.back());
            rows.push_back(i);
            const bool known = toc >= 0 && size_t(toc) < ripper->Tracks.size();
            const TTrack* t = known ? ripper->Tracks[size_t(toc)].second.get() : nullptr;
            sectors.push_back(t != nullptr ? t->EndSector - t->StartSector + 1 : 0);
        }
        total = int(tracks.size());
        FProgress.Start(sectors);
        FClock.start();

        TRipJob job(*ripper, *FMain->MP3Info1);
        // Every row's title, ticked or not: a file's name must not depend on the ticks.
        job.DiscTracks = disc;
        job.NamePattern = Settings.NamePattern;
        job.Format = ToFLAC ? TFileFormat::FLAC : ToWAV ? TFileFormat::WAV : TFileFormat::MP3;
        // Each track made is compared with the checksum databases, asked as the job starts.
        verification = MakeJobVerification();
        job.Verifier = verification.Verifier.get();
        job.Unverified = verification.Problem;
        if (!job.Verifier && job.Unverified.isEmpty())
            job.Unverified = QStringLiteral("Verify=0 in the settings");
        job.WriteLog = true;
        job.Folder = folder;
        jobFolder = folder;
        // The files' tags, from the looked-up release, else from what the window keeps of the
        // disc (saved, or typed since), else the album file and CD-Text, once the job is sure
        // to run.
        const TRelease* release = FMain->ChosenRelease();
        TDiscTags discTags = StoredDiscTags(*ripper, ripper->GetDiscID());
        if (!disc.empty()) {
            const TAlbumTag& kept = disc.front().Album;
            const std::pair<QString*, const QString*> keptFields[] = {
                {&discTags.Artist, &kept.Artist},
                {&discTags.Album, &kept.Album},
                {&discTags.Year, &kept.Year},
                {&discTags.Genre, &kept.Genre}};
            for (const auto& [field, value] : keptFields) {
                if (!value->isEmpty())
                    *field = *value;
            }
        }
        for (TRipJobTrack& track : tracks)
            track.Tags = TrackTags(*ripper, track.TocIndex, track.Title, release, discTags);
        job.ReplayGain = Settings.ReplayGain;
        cover = MakeJobCover(release);
        job.Cover = cover.Cover.get();
        job.CoverRelease = cover.Release;
        job.NoEndsJob = true;
        job.OnReplace = [this](const QString& name) {
            const int answer = ShowButtonDialog(
                name + ReplaceQuestion, QApplication::applicationDisplayName(),
                TMsgDlgType::mtWarning,
                {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Replace &All")},
                {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbYesToAll}, this);
            if (answer == mrNo)
                return TReplaceAnswer::No;
            if (answer == mrYesToAll) {
                Settings.ConfirmReplace = false;
                return TReplaceAnswer::All;
            }
            return TReplaceAnswer::Yes;
        };
        int current = -1;
        job.OnTrackBegin = [&](int k, int total, const TRipJobTrack& track) {
            current = rows[size_t(k - 1)];
            ShowRowStatus(track.Title, k, total);
            FProgress.TrackBegin(k);
            ShowJobProgress();
        };
        job.OnTrackRip = [this](const QString&, int32_t) { FProgress.ReadBegin(FClock.elapsed()); };
        job.OnProgress = [this](uint16_t percent) {
            FProgress.TrackProgress(percent, FClock.elapsed());
        };
        job.OnTrackFile = [this](const QString& name) { ShowOutputPath(name); };
        job.OnTrackEnd = [&](const TTrackOutcome& outcome) {
            FProgress.TrackEnd(FClock.elapsed());
            ShowJobProgress();
            TTrackRow* row = list->Row(current);
            if (row == nullptr || outcome.Status == TTrackStatus::Kept)
                return; // a file the user chose to keep leaves the row as it was
            // "OK" goes on with what the databases say of the track, when they were asked.
            row->SetSubItem(TTrackRow::siStatus, outcome.StatusText());
        };

        FJob = &job;
        if (CancelRequested)
            job.Cancel();
        outcomes = job.Run(tracks);
        FJob = nullptr;
        // A track of another pressing is told only once its neighbours are in.
        for (size_t k = 0; k < outcomes.size() && k < rows.size(); ++k) {
            TTrackRow* row = list->Row(rows[k]);
            if (row != nullptr && outcomes[k].Status == TTrackStatus::OK)
                row->SetSubItem(TTrackRow::siStatus, outcomes[k].StatusText());
        }
        if (!job.LogProblem().isEmpty())
            logProblem = QStringLiteral("The rip log could not be written: ") + job.LogProblem();
        answeredNo = job.AnsweredNo();
        tagProblems = job.TagProblems();
        FLastFolder = job.LastFolder();
    } catch (...) {
        FJob = nullptr;
        failure = std::current_exception();
    }

    FinishJob(answeredNo);

    // Why the rip is not verified, once for the job: the rows then say plain "OK".
    QString unverified = verification.Problem;
    if (verification.Verifier && !verification.Verifier->Problems().isEmpty())
        unverified =
            QStringLiteral("the rip is not verified: ") + verification.Verifier->Problems();
    if (!logProblem.isEmpty() && unverified.isEmpty())
        unverified = logProblem;
    if (!unverified.isEmpty() && !outcomes.empty()) {
        unverified = unverified.at(0).toUpper() + unverified.mid(1);
        std::fprintf(stderr, "tarvik: %s\n", unverified.toLocal8Bit().constData());
        FMain->lblStatus->setText(unverified);
        FMain->lblStatus->setToolTip(unverified);
    }
    // What the files lack (no cover), once for the job, after the verification's word.
    for (QString problem : std::as_const(tagProblems)) {
        problem = problem.at(0).toUpper() + problem.mid(1);
        std::fprintf(stderr, "tarvik: %s\n", problem.toLocal8Bit().constData());
        if (unverified.isEmpty() || outcomes.empty()) {
            FMain->lblStatus->setText(problem);
            FMain->lblStatus->setToolTip(problem);
        }
    }

    // One message after the window closes tells how the job went: what was written and what
    // the databases say of it, and every track that was not made, and why. A failure goes to
    // the error report; the rest is only told.
    if (!failure && !outcomes.empty()) {
        const QString summary = JobEndSummary(outcomes, total, jobFolder, CancelRequested);
        const auto any = [&](auto test) {
            return std::any_of(outcomes.begin(), outcomes.end(), test);
        };
        const bool failed =
            any([](const TTrackOutcome& o) { return o.Status == TTrackStatus::Failed; });
        const bool allWell = int(outcomes.size()) == total && !any([](const TTrackOutcome& o) {
                                 return o.Status != TTrackStatus::OK || o.Mismatch();
                             });
        if (failed)
            failure = std::make_exception_ptr(Exception(summary));
        else if (FMain->CloseRequested())
            std::fprintf(stderr, "tarvik: %s\n", summary.toLocal8Bit().constData());
        else
            ShowButtonDialog(summary, QApplication::applicationDisplayName(),
                             allWell ? TMsgDlgType::mtInformation : TMsgDlgType::mtWarning, {},
                             {TMsgDlgBtn::mbOK}, FMain);
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            ApplicationHandleException(this, e);
        } catch (...) {
            ApplicationHandleException(this, Exception(UnknownFailure));
        }
    }
}

void Tfrmprg::FinishJob(bool answeredNo)
{
    FBarTimer->stop();
    FRunning = false;
    FFormShown = false;
    prgTotalProgress->SetPosition(0);
    FMain->SetRipProgress(0);
    if (Settings.OpenWhenDone && !CancelRequested && !answeredNo && !FLastFolder.isEmpty())
        ShellOpenOrTell(QFileInfo(FLastFolder).absoluteFilePath(), this);
    done(CancelRequested ? mrCancel : mrOk);
}
