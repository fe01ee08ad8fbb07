// GnuDB's answers as a CDDB server words them: the query's matches and one entry read, and
// answers cut short or not in the protocol at all.
#include "net/Cddb.h"
#include "net/LookupDisc.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Reads a canned server answer from the source tree. A missing file gives an empty array, and the
// parsers treat that as an error.
QByteArray Fixture(const char* name)
{
    QFile file(QStringLiteral(TARVIK_SOURCE_DIR "/tests/net/data/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString Base = u"https://gnudb.gnudb.org"_s;

} // namespace

// Builds a six-track table, then checks the request addresses and each input that must be refused
// instead of sent.
TEST(CddbTest, QueryAndReadAddressesCarryTheTableAndTheGreeting)
{
    // The services' published example disc.
    TDiscToc toc;
    const int32_t starts[] = {0, 15213, 32164, 46442, 63264, 80339};
    for (int i = 0; i < 6; ++i)
        toc.Tracks.push_back({i + 1, starts[i], true});
    toc.LeadOut = toc.AudioLeadOut = 95312;
    TLookupDisc disc = LookupDiscOf(toc);
    const TCddbHello hello = {u"jo smith"_s, QString(), u"2.3"_s};
    // Each start moves by 150 frames (0 becomes 150, 15213 becomes 15363). The last number is the
    // length in whole seconds: (95312 + 150) / 75 = 1272.8, cut to 1272. In the greeting, the
    // space in the name becomes '_' and the empty second field becomes localhost.
    EXPECT_EQ(CddbQueryUrl(Base, disc, hello).Url.toEncoded(),
              "https://gnudb.gnudb.org/~cddb/cddb.cgi?cmd=cddb+query+3404f606+6+150+15363+32314"
              "+46592+63414+80489+1272&hello=jo_smith+localhost+Tarvik+2.3&proto=6");
    // The disc id is sent in lower case, whatever case it was given in.
    EXPECT_EQ(
        CddbReadUrl(u"http://127.0.0.1:9/"_s, u"rock"_s, u"3404F606"_s, hello).Url.toEncoded(),
        "http://127.0.0.1:9/~cddb/cddb.cgi?cmd=cddb+read+rock+3404f606"
        "&hello=jo_smith+localhost+Tarvik+2.3&proto=6");

    // The category "rock&cmd=x" would add a parameter and the id "3404f6" is short, so both give
    // an Error instead of an address.
    EXPECT_FALSE(CddbReadUrl(Base, u"rock&cmd=x"_s, u"3404f606"_s, hello).Error.isEmpty());
    EXPECT_FALSE(CddbReadUrl(Base, u"rock"_s, u"3404f6"_s, hello).Error.isEmpty());
    // A base without a scheme is refused, and so is a lead-out of 80000, which comes before the
    // last track's start at 80339.
    EXPECT_FALSE(CddbQueryUrl(u"gnudb.gnudb.org"_s, disc, hello).Error.isEmpty());
    disc.LeadOut = 80000; // before the last track starts
    EXPECT_FALSE(CddbQueryUrl(Base, disc, hello).Error.isEmpty());
}

TEST(CddbTest, QueryAnswersGiveTheirMatchesOrNone)
{
    // The answer code decides the form: 200 carries a single match on its first line, 210 and 211
    // carry a list, and 202 means no match.
    TCddbMatches one = ParseCddbQuery(Fixture("cddb-query-200.txt"));
    ASSERT_EQ(one.Matches.size(), 1u);
    EXPECT_EQ(one.Matches[0].Category, u"rock");
    EXPECT_EQ(one.Matches[0].DiscId, u"3404f606");
    EXPECT_EQ(one.Matches[0].Artist, u"The Lanterns");
    EXPECT_EQ(one.Matches[0].Title, u"Harbour Lights");

    // The line whose id is broken could not be read, so it is no candidate.
    const TCddbMatches list = ParseCddbQuery(Fixture("cddb-query-210.txt"));
    ASSERT_TRUE(list.Error.isEmpty()) << list.Error.toStdString();
    ASSERT_EQ(list.Matches.size(), 3u);
    EXPECT_TRUE(list.Exact);
    EXPECT_EQ(list.Matches[2].Artist, u"Säde Öhman");
    EXPECT_EQ(list.Matches[2].Title, u"Kevätyö");
    EXPECT_EQ(list.Matches[2].DiscId, u"3404f606");

    // The same list under code 211 reads as matches that are not exact.
    QByteArray close = Fixture("cddb-query-210.txt");
    close.replace(0, 3, "211");
    EXPECT_FALSE(ParseCddbQuery(close).Exact);

    const TCddbMatches none = ParseCddbQuery(Fixture("cddb-query-202.txt"));
    // No match is not an error: both the list and Error are empty.
    EXPECT_TRUE(none.Matches.empty() && none.Error.isEmpty());

    // Cutting the last three bytes, an error code, HTML, an empty body and a 200 line without its
    // fields must each give an error and no matches.
    const QByteArray cut = Fixture("cddb-query-210.txt").chopped(3);
    for (const QByteArray& bad : {cut, QByteArray("403 Database entry is corrupt\r\n"),
                                  QByteArray("<html><body>Bad gateway</body></html>"), QByteArray(),
                                  QByteArray("200 rock\r\n")}) {
        const TCddbMatches failed = ParseCddbQuery(bad);
        EXPECT_TRUE(failed.Matches.empty() && !failed.Error.isEmpty()) << bad.constData();
    }
}

TEST(CddbTest, AReadEntryJoinsContinuedLinesAndUndoesItsEscapes)
{
    // One entry gives one release with Source "GnuDB" and an Id made of category and disc id.
    const TReleaseAnswer answer = ParseCddbRead(Fixture("cddb-read.txt"));
    ASSERT_TRUE(answer.Error.isEmpty()) << answer.Error.toStdString();
    ASSERT_EQ(answer.Releases.size(), 1u);
    const TRelease& r = answer.Releases[0];
    EXPECT_EQ(r.Source, u"GnuDB");
    EXPECT_EQ(r.Id, u"rock/3404f606");
    EXPECT_EQ(r.Artist, u"The Lanterns & Mira Sol");
    EXPECT_EQ(r.Title, u"Harbour Lights (Remastered Edition)");
    EXPECT_EQ(r.Year, 1997);
    EXPECT_EQ(r.Genre, u"Folk Rock");
    EXPECT_EQ(r.TrackCount, 6);
    QStringList titles;
    for (const TReleaseTrack& track : r.Tracks)
        titles << track.Title;
    // A title is one line: a tab or a line break inside it becomes a space.
    EXPECT_EQ(titles, (QStringList{u"Harbour Lights"_s, u"Saltwater"_s, u"Northbound Reprise"_s,
                                   u"The Long Field, or How We Walked Home Through the Rain and "
                                   u"Never Once Looked Back at the Town"_s,
                                   u"Ember \\ Ash"_s, u"Quiet Hours Epilogue"_s}));
}

TEST(CddbTest, ABrokenEntryIsAnErrorAndBadTextIsReplaced)
{
    // Each of these must give an error and no release: a cut entry, a 401 answer, a 210 line with
    // no entry after it, and bytes that do not start an answer.
    QByteArray whole = Fixture("cddb-read.txt");
    for (const QByteArray& bad :
         {whole.chopped(3), QByteArray("401 rock 3404f606 No such CD entry in database.\r\n"),
          QByteArray("210 rock\r\n.\r\n"), QByteArray("\xff\xfe")}) {
        const TReleaseAnswer failed = ParseCddbRead(bad);
        EXPECT_TRUE(failed.Releases.empty() && !failed.Error.isEmpty()) << bad.constData();
    }

    // \xc3\x28 is not valid UTF-8. TTITLE99 and TTITLE-1 name no track that can be kept, so only
    // indices 0 and 1 count.
    const TReleaseAnswer odd = ParseCddbRead("210 misc 0a0b0c0d entry\n"
                                             "DTITLE=Caf\xc3\x28 Songs\n"
                                             "TTITLE1=Second\n"
                                             "TTITLE99=Beyond any disc\n"
                                             "TTITLE-1=Nothing\n"
                                             ".\n");
    ASSERT_EQ(odd.Releases.size(), 1u);
    // No " / ": the whole title names both the artist and the album.
    EXPECT_EQ(odd.Releases[0].Artist, u"Caf\ufffd( Songs");
    EXPECT_EQ(odd.Releases[0].Title, odd.Releases[0].Artist);
    // Track 1 is the highest kept index, so there are two tracks, and track 0, never given, is
    // empty.
    ASSERT_EQ(odd.Releases[0].Tracks.size(), 2u);
    EXPECT_EQ(odd.Releases[0].Tracks[0].Title, QString());
    EXPECT_EQ(odd.Releases[0].Tracks[1].Title, u"Second");

    // A compilation's tracks carry their own artist; another disc's " / " stays in the title.
    QByteArray various = whole;
    // "Various" as the album artist makes each track title split at " / " into artist and title.
    various.replace("The Lanterns & Mira Sol /", "Various /")
        .replace("Saltwater", "Mira Sol / Salt");
    const TReleaseTrack track = ParseCddbRead(various).Releases.at(0).Tracks.at(1);
    EXPECT_EQ(track.Artist + u'|' + track.Title, u"Mira Sol|Salt");
    // Under a named artist, "AC / DC" is not split and stays whole as the title.
    whole.replace("Saltwater", "AC / DC");
    EXPECT_EQ(ParseCddbRead(whole).Releases.at(0).Tracks.at(1).Title, u"AC / DC");
}
