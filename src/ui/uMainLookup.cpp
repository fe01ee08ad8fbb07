// The disc's titles from the online databases, in the window: asked for from the list's menu or
// Ctrl+L, or by itself for a disc with no titles saved. The window never waits for an answer.
#include "ui/uMain.h"

#include "app/DiscTitles.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "net/LookupDisc.h"
#include "net/TitleLookup.h"
#include "net/WebClient.h"

#include <QComboBox>

#include <algorithm>
#include <cstdio>

namespace {

const QString LookingUp = QStringLiteral("Looking up the titles...");
const QString TitlesFrom = QStringLiteral("Titles from %1: %2 / %3");
const QString SeveralReleases =
    QStringLiteral("%1 releases with different titles were found; none is taken");
const QString NobodyKnows = QStringLiteral("Neither MusicBrainz nor GnuDB knows this disc");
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
    if (FDestroying || ListView1->RowCount() != int(RIPPER->Tracks.size()) ||
        RIPPER->Tracks.empty() || RIPPER->GetDiscID() != FLookupDiscId)
        return;
    const std::vector<TRelease>& releases = FTitleLookup->Releases();
    const int chosen = SilentChoice(releases);
    QString status;
    if (releases.empty()) {
        status = FTitleLookup->Problems().isEmpty()
                     ? NobodyKnows
                     : NotLookedUp.arg(FTitleLookup->Problems().join(QStringLiteral("; ")));
        std::fprintf(stderr, "tarvik: %s\n", status.toLocal8Bit().constData());
        if (!FLookupAsked)
            return;
    } else if (chosen < 0) {
        // Which one is the user's to say; until the window can ask, none is taken.
        status = SeveralReleases.arg(releases.size());
    } else {
        const TRelease& release = releases[size_t(chosen)];
        int audio = 0;
        for (int i = 0; i < ListView1->RowCount(); ++i) {
            if (!RIPPER->IsAudioTrack(i))
                continue;
            ++audio;
            // A saved title, or one the user typed since the disc was shown, stays.
            const auto& [defaultTitle, track] = RIPPER->Tracks[size_t(i)];
            TTrackRow* row = ListView1->Row(i);
            if (!FAlbumTitles.value(i).isEmpty() ||
                row->Caption() != DiscRowTitle(FAlbumTitles, i, track->CDTextTitle, defaultTitle))
                continue;
            if (const QString title = ReleaseTrackTitle(release, audio); !title.isEmpty())
                row->SetCaption(title);
        }
        status =
            TitlesFrom.arg(release.Source, ReleaseLine(release.Title), ReleaseLine(release.Artist));
    }
    // Clear of the caption the face prints at the status line's right end.
    constexpr int captionWidth = 70;
    lblStatus->setText(lblStatus->fontMetrics().elidedText(status, Qt::ElideRight,
                                                           lblStatus->width() - captionWidth));
}
