// MusicBrainz's answers as the service shapes them: the releases offered for a disc, the
// medium of a multi-disc release that is ours, and bodies no server should send.
#include "net/LookupDisc.h"
#include "net/MusicBrainz.h"

#include <QFile>

using namespace Qt::StringLiterals;

#include "support/ExampleDisc.h"

#include <gtest/gtest.h>

namespace {

// The lookup form of the shared example disc, used by every test here.
TLookupDisc ExampleDisc()
{
    return LookupDiscOf(ExampleDiscToc());
}

// Track titles in release order, so that whole tracklists can be compared in a single assertion.
QStringList Titles(const TRelease& release)
{
    QStringList titles;
    for (const TReleaseTrack& track : release.Tracks)
        titles << track.Title;
    return titles;
}

} // namespace

TEST(MusicBrainzTest, AsksByDiscIdOrTableAndRefusesAddressesItCannotUse)
{
    const QString id = QStringLiteral("49HHV7Eb8UKF3aQiNmu1GR8vKTY-");
    // MusicBrainz's table form: first track 1, six tracks, lead-out 95462, then the six start
    // sectors.
    const QString toc = QStringLiteral("1 6 95462 150 15363 32314 46592 63414 80489");
    const QString inc = QStringLiteral(
        "?inc=recordings+artist-credits+labels+release-groups+isrcs&fmt=json&cdstubs=no");
    EXPECT_EQ(MusicBrainzLookupUrl(QStringLiteral("https://musicbrainz.org"), id).Url.toString(),
              QStringLiteral("https://musicbrainz.org/ws/2/discid/") + id + inc);
    // The base keeps its own path and trailing slash; with no disc ID the path ends in "-", and
    // the table is added as a query with its spaces encoded as '+'.
    EXPECT_EQ(MusicBrainzLookupUrl(QStringLiteral("http://127.0.0.1:8080/mirror/"), QString(), toc)
                  .Url.toEncoded(),
              (QStringLiteral("http://127.0.0.1:8080/mirror/ws/2/discid/-") + inc +
               QStringLiteral("&toc=1+6+95462+150+15363+32314+46592+63414+80489"))
                  .toUtf8());

    // The page a user attaches an unknown disc on.
    EXPECT_EQ(MusicBrainzAttachUrl(u"https://musicbrainz.org"_s, ExampleDisc()).Url.toEncoded(),
              "https://musicbrainz.org/cdtoc/attach?id=49HHV7Eb8UKF3aQiNmu1GR8vKTY-&tracks=6"
              "&toc=1+6+95462+150+15363+32314+46592+63414+80489");

    // Each of these fails: empty, no scheme, a scheme other than http(s), no host, a query in the
    // base, and a broken IPv6 host. Each must give an empty URL and an error that names the
    // service.
    for (const char* bad : {"", "musicbrainz.org", "ftp://musicbrainz.org", "https://",
                            "https://musicbrainz.org/?x=1", "http://[::1"}) {
        const TServiceUrl url = MusicBrainzLookupUrl(QString::fromUtf8(bad), id);
        EXPECT_TRUE(url.Url.isEmpty() && url.Error.contains(u"MusicBrainz")) << bad;
    }
    // Only a disc ID's own characters reach the path, and a table is numbers.
    const QString base = QStringLiteral("https://musicbrainz.org");
    // An ID containing path separators must not be able to steer the request to another endpoint.
    EXPECT_FALSE(MusicBrainzLookupUrl(base, QStringLiteral("../../ws/2/artist/xxxxxxxxxxxxxxxxx"))
                     .Error.isEmpty());
    // Letters or '&' in the table would otherwise smuggle extra query parameters.
    EXPECT_FALSE(MusicBrainzLookupUrl(base, id, QStringLiteral("1 6 x&inc=y")).Error.isEmpty());
    // With neither an ID nor a table there is nothing to ask for.
    EXPECT_FALSE(MusicBrainzLookupUrl(base, QString()).Error.isEmpty());
}

TEST(MusicBrainzTest, OneReleaseGivesEveryFieldTheChooserShows)
{
    const TReleaseAnswer answer =
        ParseMusicBrainz(NetFixture("mb-one-release.json"), ExampleDisc());
    ASSERT_TRUE(answer.Error.isEmpty()) << answer.Error.toStdString();
    ASSERT_EQ(answer.Releases.size(), 1u);
    const TRelease& r = answer.Releases[0];
    EXPECT_EQ(r.Source, u"MusicBrainz");
    EXPECT_EQ(r.Id, u"7d2f0a11-5b1e-4c3d-9e8f-0a1b2c3d4e5f");
    EXPECT_EQ(r.Title, u"Harbour Lights");
    EXPECT_EQ(r.Artist, u"The Lanterns & Mira Sol");
    EXPECT_EQ(r.Date, u"1997-05-12");
    EXPECT_EQ(r.Year, 1997);
    EXPECT_EQ(r.Country, u"GB");
    EXPECT_EQ(r.Label, u"Tidewater Records");
    // Catalog numbers from several label entries are joined with " / ".
    EXPECT_EQ(r.CatalogNumber, u"TIDE 012 / TIDE 012X");
    EXPECT_EQ(r.Barcode, u"5012345678900");
    EXPECT_EQ(r.Format, u"CD");
    EXPECT_FALSE(r.Stub);
    EXPECT_EQ(r.MediumCount, 1);
    EXPECT_EQ(r.TrackCount, 6);
    EXPECT_EQ(Titles(r), (QStringList{u"Harbour Lights"_s, u"Saltwater"_s, u"Northbound"_s,
                                      u"The Long Field"_s, u"Ember & Ash"_s, u"Quiet Hours"_s}));
    EXPECT_EQ(r.Tracks[1].Position, 2);
    EXPECT_EQ(r.Tracks[1].Artist, u"The Lanterns & Mira Sol");
    // Track 2 spans 32314 − 15363 = 16951 sectors in the example table; at 75 sectors a second
    // that is 226013 ms after integer division.
    EXPECT_EQ(r.Tracks[1].LengthMs, 16951 * 1000 / 75);
    // The ids the files' tags carry.
    EXPECT_EQ(r.ReleaseGroupId, u"0f3c2d1e-3333-4444-8555-666677778888");
    // One id per credited artist, in credit order.
    EXPECT_EQ(r.ArtistIds, (QStringList{u"6d4b1f2a-0000-4000-8000-000000000000"_s,
                                        u"6d4b1f2a-0000-4000-8000-000000000001"_s}));
    EXPECT_EQ(r.Tracks[0].TrackId, u"a1000000-1111-4222-8333-000000000001");
    EXPECT_EQ(r.Tracks[0].RecordingId, u"a1000000-2222-4333-8444-000000000001");
}

TEST(MusicBrainzTest, SeveralReleasesAreAllOfferedWithWhatTellsThemApart)
{
    const TReleaseAnswer answer =
        ParseMusicBrainz(NetFixture("mb-several-releases.json"), ExampleDisc());
    ASSERT_EQ(answer.Releases.size(), 2u);
    const TRelease& us = answer.Releases[1];
    EXPECT_EQ(us.Year, 1998);
    EXPECT_EQ(us.Country, QString());
    EXPECT_EQ(us.Label, u"Northway"); // the entry without a label names none
    // A label entry without a catalog number shows as "[none]" in the joined text.
    EXPECT_EQ(us.CatalogNumber, u"[none] / NW-77");
    EXPECT_EQ(us.Format, u"Enhanced CD");
    // The pressings differ only in the details shown above, not in their tracks.
    EXPECT_EQ(Titles(us), Titles(answer.Releases[0]));
}

TEST(MusicBrainzTest, AMultiDiscReleaseGivesTheMediumThatIsThisDisc)
{
    const QByteArray body = NetFixture("mb-multi-disc.json");
    TLookupDisc disc = ExampleDisc();
    TReleaseAnswer answer = ParseMusicBrainz(body, disc);
    ASSERT_EQ(answer.Releases.size(), 1u);
    // Of the two media, the second is the one carrying our disc ID.
    EXPECT_EQ(answer.Releases[0].MediumPosition, 2);
    EXPECT_EQ(answer.Releases[0].MediumCount, 2);
    EXPECT_EQ(answer.Releases[0].Tracks.front().Title, u"Harbour Lights (live)");
    EXPECT_EQ(answer.Releases[0].Year, 2003);

    // Found by the table alone, our ID in no medium: the lengths tell, a second or so apart.
    disc.MusicBrainzId = QStringLiteral("Unknown0000000000000000000A-");
    answer = ParseMusicBrainz(body, disc);
    ASSERT_EQ(answer.Releases.size(), 1u);
    EXPECT_EQ(answer.Releases[0].MediumPosition, 2);

    // A medium whose every length is ten seconds off is another disc: nothing to offer.
    for (int32_t& length : disc.AudioLengths)
        length += 10 * 75;
    // After every length is moved by 10 × 75 = 750 sectors, no medium fits. The result is an empty
    // answer that is still not an error.
    answer = ParseMusicBrainz(body, disc);
    EXPECT_TRUE(answer.Releases.empty() && answer.Error.isEmpty());
}

TEST(MusicBrainzTest, ACdStubIsOfferedAndMarked)
{
    // A CD stub is a user-submitted entry without a full release behind it.
    const TReleaseAnswer answer = ParseMusicBrainz(NetFixture("mb-stub.json"), ExampleDisc());
    ASSERT_EQ(answer.Releases.size(), 1u);
    const TRelease& r = answer.Releases[0];
    EXPECT_TRUE(r.Stub);
    EXPECT_EQ(r.Title, u"harbour lights (copy)");
    EXPECT_EQ(r.Artist, u"lanterns");
    EXPECT_EQ(r.TrackCount, 6);
    EXPECT_EQ(r.Tracks[4].Title, u"ember & ash");
    EXPECT_EQ(r.Tracks[4].Artist, u"Mira Sol");
    // A stub track with no artist of its own gets an empty artist, not the album artist.
    EXPECT_EQ(r.Tracks[3].Artist, QString());
}

TEST(MusicBrainzTest, BodiesNoServerShouldSendGiveAnErrorOrNothingNeverACrash)
{
    const TLookupDisc disc = ExampleDisc();
    const QByteArray whole = NetFixture("mb-multi-disc.json");
    // Every prefix of a valid body, taken in 37-byte steps and starting with the empty one, must
    // be rejected with a reason.
    for (qsizetype size = 0; size < whole.size(); size += 37) {
        const TReleaseAnswer cut = ParseMusicBrainz(whole.left(size), disc);
        EXPECT_TRUE(cut.Releases.empty() && !cut.Error.isEmpty()) << size;
    }

    // Returns the error, or a fixed text when releases were offered, so a contains() check also
    // fails if a bad body produced candidates.
    const auto error = [&](const QByteArray& body) {
        const TReleaseAnswer answer = ParseMusicBrainz(body, disc);
        return answer.Releases.empty() ? answer.Error : QStringLiteral("offered releases");
    };
    // 200000 nested arrays must end in a JSON error, not exhaust the stack.
    EXPECT_TRUE(error(QByteArray(200000, '[') + QByteArray(200000, ']')).contains(u"JSON"));
    // 0xC3 followed by '(' is not valid UTF-8.
    EXPECT_TRUE(error("{\"title\": \"Caf\xc3\x28\"}").contains(u"JSON"));
    EXPECT_TRUE(error("[]").contains(u"object"));
    // The service's own error text is passed on.
    EXPECT_TRUE(error("{\"error\": \"Not Found\", \"help\": \"...\"}").contains(u"Not Found"));
    // A well-formed object without a releases list.
    EXPECT_TRUE(error("{\"id\": \"x\"}").contains(u"no releases"));
    // Every field of the wrong type: no candidate, and no error either, as the shape is right.
    const TReleaseAnswer odd = ParseMusicBrainz(
        "{\"releases\": [1, \"x\", null, {\"media\": \"no\"}, {\"media\": [{\"tracks\": 7, "
        "\"track-count\": -3, \"discs\": {\"id\": 5}}]}]}",
        disc);
    // Elements of the wrong type are skipped one by one, so the outer shape alone decides whether
    // there is an error.
    EXPECT_TRUE(odd.Releases.empty() && odd.Error.isEmpty());
}
