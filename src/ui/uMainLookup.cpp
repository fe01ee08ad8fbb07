// The disc's titles from the online databases, in the window: asked for from the list's menu or
// Ctrl+L, or by itself for a disc with no titles saved. The window never waits for an answer.
#include "ui/uMain.h"

#include "app/DiscTitles.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "net/LookupDisc.h"
#include "net/MusicBrainz.h"
#include "net/TitleLookup.h"
#include "net/WebClient.h"
#include "platform/shell/Shell.h"
#include "ui/ReleaseChooser.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>

#include <algorithm>
#include <cstdio>

namespace {

const QString LookingUp = QStringLiteral("Looking up the titles...");
const QString TitlesFrom = QStringLiteral("Titles from %1: %2 / %3");
// Found by itself as the disc came: the user is not interrupted, and asks to choose.
const QString SeveralReleases = QStringLiteral(
    "%1 releases with different titles were found; Look Up Titles (Ctrl+L) lets you choose one");
const QString Found = QStringLiteral("%1 releases with different titles were found");
const QString NoneChosen =
    QStringLiteral("%1 releases with different titles were found; none is taken");
const QString NobodyKnows = QStringLiteral("Neither MusicBrainz nor GnuDB knows this disc");
const QString NobodyKnowsSubmit = QStringLiteral(
    "Neither MusicBrainz nor GnuDB knows this disc; it can be submitted from the list's menu");
const QString NotLookedUp = QStringLiteral("The titles could not be looked up: %1");

} // namespace

void TfrmMain::LookUpTitles1Click(QObject*)
{
    StartLookup(true);
}

void TfrmMain::LookUpWhenUntitled()
{
    const bool saved = std::any_of(FAlbumTitles.begin(), FAlbumTitles.end(),
                                   [](const QString& title) { return !title.isEmpty(); });
    if (LookupSettings.Enabled && !saved)
        StartLookup(false);
}

void TfrmMain::StartLookup(bool asked)
{
    if (cboDrive->currentIndex() < 0 || ListView1->RowCount() == 0)
        return;
    const TLookupDisc disc = LookupDiscOf(DiscTocOf(RIPPER->Tracks));
    if (disc.MusicBrainzId.isEmpty())
        return; // no audio track to look up
    if (!FWebClient) {
        FWebClient = std::make_unique<TWebClient>();
        FTitleLookup = std::make_unique<TTitleLookup>(*FWebClient);
        FTitleLookup->OnDone = [this] { LookupDone(); };
    }
    FWebClient->UserAgent = TWebClient::DefaultUserAgent(LookupSettings.Contact);
    FTitleLookup->MusicBrainzBase = LookupSettings.MusicBrainz;
    FTitleLookup->GnuDBBase = LookupSettings.GnuDB;
    FLookupDiscId = RIPPER->GetDiscID();
    FLookupAsked = asked;
    if (asked)
        lblStatus->setText(LookingUp);
    FTitleLookup->Start(disc);
}

void TfrmMain::LookupDone()
{
    // The disc may have gone, or another come, while the services were asked.
    const auto stale = [this] {
        return FDestroying || ListView1->RowCount() != int(RIPPER->Tracks.size()) ||
               RIPPER->Tracks.empty() || RIPPER->GetDiscID() != FLookupDiscId;
    };
    if (stale())
        return;
    SubmitDiscID1->setEnabled(FTitleLookup->MusicBrainzUnaware());
    // A copy: a disc loaded while the chooser is open starts the lookup again.
    const std::vector<TRelease> releases = FTitleLookup->Releases();
    int chosen = SilentChoice(releases);
    QString status;
    if (releases.empty()) {
        status = !FTitleLookup->Problems().isEmpty()
                     ? NotLookedUp.arg(FTitleLookup->Problems().join(QStringLiteral("; ")))
                 : SubmitDiscID1->isEnabled() ? NobodyKnowsSubmit
                                              : NobodyKnows;
        std::fprintf(stderr, "tarvik: %s\n", status.toLocal8Bit().constData());
        if (!FLookupAsked)
            return;
    } else if (chosen < 0) {
        // Which one is the user's to say. A dialog opens only for a lookup the user asked for,
        // and not over another one (the options, a rip).
        if (!FLookupAsked || FCloseRequested || QApplication::activeModalWidget() != nullptr) {
            status = SeveralReleases.arg(releases.size());
        } else {
            ShowStatus(Found.arg(releases.size()));
            chosen = AskRelease(releases);
            if (stale())
                return;
            status = NoneChosen.arg(releases.size());
        }
    }
    if (chosen >= 0) {
        const TRelease& release = releases[size_t(chosen)];
        TakeRelease(release);
        status =
            TitlesFrom.arg(release.Source, ReleaseLine(release.Title), ReleaseLine(release.Artist));
    }
    ShowStatus(status);
}

int TfrmMain::AskRelease(const std::vector<TRelease>& releases)
{
    TfrmRelease dialog(releases, this);
    return dialog.Choose();
}

void TfrmMain::TakeRelease(const TRelease& release)
{
    const TRelease* before = FTakenRelease ? &*FTakenRelease : nullptr;
    for (int i = 0; i < ListView1->RowCount() && i < int(RIPPER->Tracks.size()); ++i) {
        const int position = ReleasePosition(*RIPPER, i);
        if (position == 0 || !FAlbumTitles.value(i).isEmpty())
            continue;
        // A title the user typed since the disc was shown stays; one an earlier release gave
        // is replaced by the release now taken.
        const auto& [defaultTitle, track] = RIPPER->Tracks[size_t(i)];
        TTrackRow* row = ListView1->Row(i);
        const QString earlier = before ? ReleaseTrackTitle(*before, position) : QString();
        if (row->Caption() != DiscRowTitle(FAlbumTitles, i, track->CDTextTitle, defaultTitle) &&
            (earlier.isEmpty() || row->Caption() != earlier))
            continue;
        if (const QString title = ReleaseTrackTitle(release, position); !title.isEmpty())
            row->SetCaption(title);
    }
    // Likewise the album's fields: those saved stay, those of an earlier release give way.
    const TAlbumTag was = before ? ReleaseTag(*before, 0) : TAlbumTag();
    const TAlbumTag now = ReleaseTag(release, 0);
    const auto take = [](QString& field, const QString& earlier, const QString& value) {
        if (field.isEmpty() || (!earlier.isEmpty() && field == earlier))
            field = value;
    };
    take(FDiscAlbum.Artist, was.Artist, now.Artist);
    take(FDiscAlbum.Album, was.Album, now.Album);
    take(FDiscAlbum.Year, was.Year, now.Year);
    take(FDiscAlbum.Genre, was.Genre, now.Genre);
    FTakenRelease = release;
    ShowDiscAlbum();
}

TAlbumTag TfrmMain::AlbumTag(int row) const
{
    TAlbumTag tag;
    if (FTakenRelease) {
        tag = ReleaseTag(*FTakenRelease, ReleasePosition(*RIPPER, row));
        // A track's own credit (a compilation's) stands while the disc's artist is still the
        // release's; an artist the user saved is the whole disc's.
        if (FDiscAlbum.Artist != ReleaseLine(FTakenRelease->Artist))
            tag.Artist = FDiscAlbum.Artist;
    } else {
        tag.Artist = FDiscAlbum.Artist;
    }
    tag.Album = FDiscAlbum.Album;
    tag.Year = FDiscAlbum.Year;
    tag.Genre = FDiscAlbum.Genre;
    return tag;
}

void TfrmMain::SubmitDiscID1Click(QObject*)
{
    if (cboDrive->currentIndex() < 0 || RIPPER->Tracks.empty())
        return;
    const TServiceUrl attach =
        MusicBrainzAttachUrl(LookupSettings.MusicBrainz, LookupDiscOf(DiscTocOf(RIPPER->Tracks)));
    if (!attach.Error.isEmpty()) {
        ShowStatus(attach.Error);
        return;
    }
    ShellOpenOrTell(attach.Url.toString(QUrl::FullyEncoded), this);
}

void TfrmMain::ShowDiscAlbum()
{
    const auto show = [](QLabel* label, const QString& text) {
        label->setText(
            label->fontMetrics().elidedText(text.simplified(), Qt::ElideRight, label->width()));
    };
    QString album = FDiscAlbum.Album.simplified();
    if (const QString year = FDiscAlbum.Year.simplified(); !year.isEmpty())
        album = album.isEmpty() ? year : QStringLiteral("%1 (%2)").arg(album, year);
    show(lblArtist, FDiscAlbum.Artist);
    show(lblAlbum, album);
}

void TfrmMain::ShowStatus(const QString& status)
{
    // Clear of the caption the face prints at the status line's right end.
    constexpr int captionWidth = 70;
    lblStatus->setText(lblStatus->fontMetrics().elidedText(status, Qt::ElideRight,
                                                           lblStatus->width() - captionWidth));
}

const TRelease* TfrmMain::ChosenRelease() const
{
    // Taken for the disc in the list: a disc loaded since forgets it.
    if (!FTakenRelease || RIPPER->Tracks.empty())
        return nullptr;
    return &*FTakenRelease;
}
