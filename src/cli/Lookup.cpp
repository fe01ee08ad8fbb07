/*
 * Asks the online title databases about the loaded disc and decides which release, if any, names
 * its tracks. LookUpDisc builds the lookup key from the disc's table of contents and runs a
 * TTitleLookup until it finishes or LookupLimitMs passes. It then picks a release: the one
 * `release` names, else one SilentChoice accepts. ReleaseListing prints the releases for the user
 * to choose from. ReleaseTitles puts the chosen release's titles into the rows, except where
 * StoredTitles finds a title the user saved, which always stays.
 */
#include "cli/Lookup.h"

#include "app/DiscTitles.h"
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "net/LookupDisc.h"
#include "net/MusicBrainz.h"
#include "net/TitleLookup.h"
#include "net/WebClient.h"

using namespace Qt::StringLiterals;

namespace {

// Each service has its own time limits per request; this only bounds a lookup that somehow
// never ends (a MusicBrainz question, a GnuDB query and its reads, each after a 503 or two).
constexpr int LookupLimitMs = 10 * 60 * 1000;

// What tells releases apart, with the empty fields left out.
QString Details(const TRelease& release)
{
    // Empty fields are skipped. For Year 1999, Country "GB", Format "CD", medium 1 of 2, 12
    // tracks, this gives "1999, GB, CD 1/2, 12 tracks" followed by the source.
    QStringList parts;
    if (release.Year > 0)
        parts << QString::number(release.Year);
    for (const QString& text : {release.Country, release.Label})
        if (!text.isEmpty())
            parts << ReleaseLine(text);
    if (!release.CatalogNumber.isEmpty())
        parts << u"cat. "_s + ReleaseLine(release.CatalogNumber);
    if (!release.Barcode.isEmpty())
        parts << u"barcode "_s + ReleaseLine(release.Barcode);
    QString format = ReleaseLine(release.Format);
    if (release.MediumCount > 1)
        format += u" %1/%2"_s.arg(release.MediumPosition).arg(release.MediumCount);
    // Trimming drops the leading space when Format is empty but the release has several media ("
    // 1/2" becomes "1/2"), and drops the field when both are absent.
    if (!format.trimmed().isEmpty())
        parts << format.trimmed();
    parts << u"%1 tracks"_s.arg(release.TrackCount);
    parts << (release.Stub ? release.Source + u" (unreviewed)"_s : release.Source);
    return parts.join(u", "_s);
}

} // namespace

TDiscLookup LookUpDisc(const TCDRIP& ripper, const QString& release)
{
    TDiscLookup result;
    const TLookupDisc disc = LookupDiscOf(DiscTocOf(ripper.Tracks));
    // An empty MusicBrainz id is taken to mean the disc has no audio track, so no service is
    // asked.
    if (disc.MusicBrainzId.isEmpty()) {
        result.Problem = u"the disc has no audio track to look up"_s;
        return result;
    }

    TWebClient client;
    client.UserAgent = TWebClient::DefaultUserAgent(LookupSettings.Contact);
    TTitleLookup lookup(client);
    lookup.MusicBrainzBase = LookupSettings.MusicBrainz;
    lookup.GnuDBBase = LookupSettings.GnuDB;
    lookup.Start(disc);
    // WaitDone returning false means the limit ran out; releases already found are not used.
    if (!lookup.WaitDone(LookupLimitMs)) {
        result.Problem = u"the title databases did not answer in time"_s;
        return result;
    }
    result.Releases = lookup.Releases();

    // The attach page is offered only when MusicBrainz did not know the disc and a URL could be
    // built from the settings.
    if (lookup.MusicBrainzUnaware()) {
        const TServiceUrl attach = MusicBrainzAttachUrl(LookupSettings.MusicBrainz, disc);
        if (attach.Error.isEmpty())
            result.AttachUrl = attach.Url.toString(QUrl::FullyEncoded);
    }

    if (result.Releases.empty()) {
        result.Problem =
            lookup.Problems().isEmpty()
                ? u"neither MusicBrainz nor GnuDB knows this disc"_s
                : u"the titles could not be looked up: "_s + lookup.Problems().join(u"; "_s);
        return result;
    }
    // A named release that is not found leaves Chosen at -1. It never falls back to the silent
    // choice, so a wrong --release takes no titles at all.
    if (!release.isEmpty()) {
        result.Chosen = NamedRelease(result.Releases, release);
        if (result.Chosen < 0) {
            result.Problem =
                u"--release '%1' is none of the %2 releases found; no titles are taken"_s
                    .arg(release)
                    .arg(result.Releases.size());
        }
        return result;
    }
    result.Chosen = SilentChoice(result.Releases);
    // SilentChoice gives -1 when the releases carry different titles.
    if (result.Chosen < 0) {
        result.Problem = u"%1 releases with different titles were found; none is taken. Name "
                         "one with --release N or its MusicBrainz id"_s.arg(result.Releases.size());
    }
    return result;
}

QString ReleaseListing(const std::vector<TRelease>& releases)
{
    QString out;
    for (size_t i = 0; i < releases.size(); ++i) {
        const TRelease& release = releases[i];
        // Numbers start at 1 and are padded to two places (" 1"), matching the numbers --release
        // accepts.
        out += u"%1  %2 / %3\n    %4\n    id %5\n"_s.arg(i + 1, 2).arg(
            ReleaseLine(release.Title), ReleaseLine(release.Artist), Details(release),
            ReleaseLine(release.Id));
    }
    return out;
}

QStringList StoredTitles(const TCDRIP& ripper)
{
    QString artist, album, year, genre;
    QStringList stored;
    if (!ripper.Tracks.empty())
        ReadAlbumInfo(ripper.GetDiscID(), artist, album, year, genre, stored);
    return stored;
}

QStringList ReleaseTitles(const TCDRIP& ripper, const TRelease& release, QStringList titles)
{
    const QStringList stored = StoredTitles(ripper);
    // Both bounds apply, so a short `titles` list is never indexed past its end.
    for (int i = 0; i < int(ripper.Tracks.size()) && i < titles.size(); ++i) {
        const int position = ReleasePosition(ripper, i);
        // Position 0 means the row has no track in the release's list, such as audio hidden before
        // track 1. A saved title (not just blanks) always wins.
        if (position == 0 || !stored.value(i).trimmed().isEmpty())
            continue;
        // A release track with no title leaves the disc's title in place.
        if (const QString title = ReleaseTrackTitle(release, position); !title.isEmpty())
            titles[i] = title;
    }
    return titles;
}
