// The commands on the track list: ticking, renaming, the clipboard, the album information file,
// the extraction jobs, the options and closing.
#include "ui/uMain.h"

#include "app/CoderSettings.h"
#include "app/Options.h"
#include "app/OutputFiles.h"
#include "app/globals.h"
#include "base/Exception.h"
#include "cd/CDRIP.h"
#include "cd/DiscOwner.h"
#include "mp3/LameCoder.h"
#include "platform/shell/MessageBox.h"
#include "ui/ButtonDialog.h"
#include "ui/uprg.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const QString NoTracksSelected = QStringLiteral("No Tracks Selected");
const QString TracksSelected = QStringLiteral(" Tracks Selected");
const QString CopiedToClipboard =
    QStringLiteral("Successfully copy the Track Information to the Clipboard!");
const QString NoAudioTrackSelected = QStringLiteral("No Audio Track Selected!");
// How often a close asked for from outside looks again whether the modal windows have gone.
constexpr int CloseRetryInterval = 50;

// Whether two records would write the same settings file (ConfirmReplace is never stored).
bool SameStoredSettings(const TMP3Settings& a, const TMP3Settings& b)
{
    const auto flag = [](int32_t value) { return value != 0; };
    return a.OutDir == b.OutDir && a.OpenWhenDone == b.OpenWhenDone &&
           a.SampleRates == b.SampleRates && a.BitRates == b.BitRates &&
           a.MaxBitRates == b.MaxBitRates && a.Mode == b.Mode && a.Quality == b.Quality &&
           flag(a.EnableVBR) == flag(b.EnableVBR) &&
           flag(a.WriteVBRHeader) == flag(b.WriteVBRHeader) && a.VBRQuality == b.VBRQuality &&
           flag(a.CopyRight) == flag(b.CopyRight) && flag(a.Original) == flag(b.Original) &&
           flag(a.CRC) == flag(b.CRC) && flag(a.bPrivate) == flag(b.bPrivate) &&
           a.FlacLevel == b.FlacLevel;
}

// Both extraction commands: data rows cannot be extracted and lose their tick, then the ticked
// audio rows go to one modal job. The poll stays off while the job runs, so it never reloads
// the disc or moves the player under the job's feet.
void RunExtraction(TfrmMain& window, TFileFormat format)
{
    TListView* list = window.ListView1;
    const int rows = list->RowCount();
    int ticked = 0;
    for (int i = 0; i < rows; ++i) {
        TTrackRow* row = list->Row(i);
        if (!window.RIPPER->IsAudioTrack(i))
            row->SetChecked(false);
        ticked += row->Checked() ? 1 : 0;
    }
    if (ticked == 0) {
        TMessageBoxRequest box;
        box.Owner = &window;
        box.Kind = TMsgDlgType::mtWarning;
        box.Caption = QStringLiteral("Warning");
        box.Text = NoAudioTrackSelected;
        box.Buttons = {TMsgDlgBtn::mbOK};
        MessageBoxes().Show(box);
        return;
    }

    // The player and the rip would fight over the drive (seeking, drop-outs, a stop that waits
    // on a stuck read): the job has the drive to itself, and the player stays stopped after it.
    if (window.PlayActive() || window.DiscOwner->IsPlaying())
        window.btnStopClick();

    window.Timer1->stop();
    {
        // The poll comes back however the job ends.
        struct TRestartPoll
        {
            QTimer* Timer;
            ~TRestartPoll() { Timer->start(); }
        } restart{window.Timer1};
        // The rip has the drives to itself: a drive plugged in or out meanwhile is listed
        // after it, not under its open read.
        const TDiscOwner::THold hold = window.DiscOwner->HoldForJob();
        const std::unique_ptr<Tfrmprg> job = std::make_unique<Tfrmprg>(&window);
        job->ToWAV = format == TFileFormat::WAV;
        job->ToFLAC = format == TFileFormat::FLAC;
        job->exec();
    }
}

} // namespace

void TfrmMain::chkSelAllClick(QObject*)
{
    const Qt::CheckState state = chkSelAll->checkState();
    if (state == Qt::PartiallyChecked)
        return;
    const bool checked = state == Qt::Checked;
    const int rows = ListView1->RowCount();
    const TTickBatch batch(*this);
    for (int i = 0; i < rows; ++i)
        ListView1->Row(i)->SetChecked(checked);
    lblStatus->setText(checked ? QString::number(rows) + TracksSelected : NoTracksSelected);
}

void TfrmMain::SelectAll1Click(QObject*)
{
    const TTickBatch batch(*this);
    const int rows = ListView1->RowCount();
    for (int i = 0; i < rows; ++i)
        ListView1->Row(i)->SetChecked(true);
    SetSelAllState(Qt::Checked);
}

void TfrmMain::InvertSelection1Click(QObject*)
{
    const TTickBatch batch(*this);
    const int rows = ListView1->RowCount();
    bool anyTicked = false;
    for (int i = 0; i < rows; ++i) {
        TTrackRow* row = ListView1->Row(i);
        row->SetChecked(!row->Checked());
        anyTicked = anyTicked || row->Checked();
    }
    if (!anyTicked)
        SetSelAllState(Qt::Unchecked);
}

void TfrmMain::imgSelAllClick(QObject*)
{
    SetSelAllState(chkSelAll->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    chkSelAllClick();
}

void TfrmMain::RenameTrack1Click(QObject*)
{
    const int selected = ListView1->SelectedIndex();
    if (selected >= 0)
        ListView1->EditCaption(selected);
}

void TfrmMain::CopyTrackInformationToClipboard1Click(QObject*)
{
    try {
        QString text;
        const int rows = ListView1->RowCount();
        for (int i = 0; i < rows; ++i) {
            const TTrackRow* row = ListView1->Row(i);
            text += QStringLiteral("\r\n") + row->SubItem(TTrackRow::siNumber) + QLatin1Char('\t') +
                    row->Caption() + QLatin1Char('\t') + row->SubItem(TTrackRow::siDuration);
        }
        QGuiApplication::clipboard()->setText(text);

        TMessageBoxRequest box;
        box.Owner = this;
        box.Kind = TMsgDlgType::mtInformation;
        box.Caption = QStringLiteral("Information");
        box.Text = CopiedToClipboard;
        box.Buttons = {TMsgDlgBtn::mbOK};
        MessageBoxes().Show(box);
    } catch (...) {
        // Copying is a convenience; a clipboard that refuses is not worth a report.
    }
}

void TfrmMain::mnuReadCDiniClick(QObject* Sender)
{
    // Asked for by the user, the saved titles replace the typed ones.
    if (Sender != nullptr && !FShownDiscId.isEmpty())
        FTypedTitles.remove(FShownDiscId);
    FAlbumTitles.clear();
    if (cboDrive->currentIndex() < 0)
        return;
    const QString discId = RIPPER->GetDiscID();
    QString artist, title, year, genre;
    QStringList names;
    if (!ReadAlbumInfo(discId, artist, title, year, genre, names))
        return;
    FAlbumTitles = names;
    const int rows = ListView1->RowCount();
    for (int i = 0; i < names.size() && i < rows; ++i)
        ListView1->Row(i)->SetCaption(names.at(i));
    // The album's fields the file holds replace what the window had; those it lacks stay. A
    // save keeps the album's name under "album"; another program's "title" serves when that
    // is empty.
    QString storedArtist, storedAlbum, storedYear, storedGenre, storedTitle;
    ReadStoredAlbumInfo(discId, storedArtist, storedAlbum, storedYear, storedGenre, &storedTitle);
    if (storedAlbum.trimmed().isEmpty())
        storedAlbum = storedTitle;
    const auto take = [](QString& field, const QString& value) {
        if (!value.trimmed().isEmpty())
            field = value;
    };
    take(FDiscAlbum.Artist, storedArtist);
    take(FDiscAlbum.Album, storedAlbum);
    take(FDiscAlbum.Year, storedYear);
    take(FDiscAlbum.Genre, storedGenre);
    ShowDiscAlbum();
}

void TfrmMain::SaveCDInformation1Click(QObject*)
{
    if (cboDrive->currentIndex() < 0)
        return;
    QStringList names;
    const int rows = ListView1->RowCount();
    for (int i = 0; i < rows; ++i)
        names.append(ListView1->Row(i)->Caption());
    const QString discId = RIPPER->GetDiscID();
    // The album's artist, name, year and genre as the window knows them (read with the titles,
    // or from a release taken); what it does not know goes back as the file had it.
    QString artist, album, year, genre;
    ReadStoredAlbumInfo(discId, artist, album, year, genre);
    const auto known = [](const QString& field, const QString& stored) {
        return field.isEmpty() ? stored : field;
    };
    artist = known(FDiscAlbum.Artist, artist);
    album = known(FDiscAlbum.Album, album);
    year = known(FDiscAlbum.Year, year);
    genre = known(FDiscAlbum.Genre, genre);
    QString failure;
    if (!WriteAlbumInfo(discId, artist, album, year, genre, &names, &failure))
        ApplicationHandleException(this, Exception(failure));
    else
        FTypedTitles.remove(discId);
}

void TfrmMain::KeepTypedTitle(int row)
{
    if (FShownDiscId.isEmpty() || row < 0 || row >= ListView1->RowCount())
        return;
    QStringList& typed = FTypedTitles[FShownDiscId];
    while (typed.size() < ListView1->RowCount())
        typed.append(QString());
    typed[row] = ListView1->Row(row)->Caption();
}

void TfrmMain::ApplyTypedTitles()
{
    const QStringList typed = FTypedTitles.value(FShownDiscId);
    for (int i = 0; i < typed.size() && i < ListView1->RowCount(); ++i)
        if (!typed[i].isEmpty())
            ListView1->Row(i)->SetCaption(typed[i]);
}

bool TfrmMain::SaveTypedTitlesOnClose()
{
    if (FCloseRequested || !isVisible() || !FTypedTitles.contains(FShownDiscId))
        return true;
    const int answer = ShowButtonDialog(
        QStringLiteral("The titles typed for this disc are not saved. Save them before closing?"),
        QApplication::applicationDisplayName(), TMsgDlgType::mtConfirmation,
        {QStringLiteral("&Save CD Information"), QStringLiteral("Close &Without Saving"),
         QString()},
        {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, this);
    if (answer == mrCancel)
        return false;
    if (answer == mrYes) {
        SaveCDInformation1Click();
        // A save that failed was told; the window stays so the titles are not lost.
        return !FTypedTitles.contains(FShownDiscId);
    }
    return true;
}

void TfrmMain::ExtractTracksToWAVFiles1Click(QObject*)
{
    Extract(TFileFormat::WAV);
}

void TfrmMain::ExtractTracksToMP3Files1Click(QObject*)
{
    Extract(TFileFormat::MP3);
}

void TfrmMain::ExtractTracksToFLACFiles1Click(QObject*)
{
    Extract(TFileFormat::FLAC);
}

void TfrmMain::Extract(TFileFormat format)
{
    // While a disc is being read the rows may be about to change: the click waits for the read
    // and then acts on the rows it brought (or says that none is ticked).
    if (!DiscOwner->WaitFree()) {
        FPendingExtract = format;
        return;
    }
    FPendingExtract.reset();
    RunExtraction(*this, format);
}

void TfrmMain::RIPPERProgress(QObject*, uint16_t PercentComplete)
{
    FRipProgress = int32_t(PercentComplete);
}

void TfrmMain::SetLameCoder()
{
    ApplyMP3Settings(*LameCoder1);
}

void TfrmMain::Options1Click(QObject*)
{
    // Owned by this window, so it stays above it, shares its task-bar entry and opens centred
    // over it; the encoder takes the settings only when confirmed.
    const std::unique_ptr<TfrmOptions> dialog = std::make_unique<TfrmOptions>(this);
    if (dialog->exec() == mrOk)
        SetLameCoder();
}

void TfrmMain::Exit1Click(QObject*)
{
    close();
}

void TfrmMain::RequestClose()
{
    FCloseRequested = true;
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    // The job window's close cancels its job and the question it may be asking is answered as
    // Escape answers it (the file is kept); whatever is modal goes first, and the window closes
    // once its own loop runs again.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        QTimer::singleShot(CloseRetryInterval, this, [this] { RequestClose(); });
        return;
    }
    close();
    // Nothing else of the program may keep it running.
    QCoreApplication::quit();
}

void TfrmMain::FormClose(QObject*)
{
    try {
        // A disc still being read keeps the library: nothing plays then.
        if (DiscOwner->WaitFree(0) && DiscOwner->IsPlaying())
            DiscOwner->StopPlay();
    } catch (...) {
        // A player that will not stop must not keep the settings from being saved.
    }
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        // Closing always succeeds, but the user learns that this run's settings are lost.
        if (FUnwrittenSettings && SameStoredSettings(*FUnwrittenSettings, Settings))
            return;
        if (isVisible() && !FCloseRequested)
            ApplicationHandleException(this, e);
        else
            std::fprintf(stderr, "tarvik: %s\n", ExceptionMessage(e).toLocal8Bit().constData());
    }
}
