// A disc's titles looked up against both databases played by a server on this machine: the
// order they are asked in, what is taken from each, and answers that help nobody.
#include "net/LookupDisc.h"
#include "net/TitleLookup.h"
#include "net/WebClient.h"
#include "support/LoopbackServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include "support/ExampleDisc.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The lookup form of the shared example disc.
TLookupDisc ExampleDisc()
{
    return LookupDiscOf(ExampleDiscToc());
}

// Where MusicBrainz is asked about the example disc's ID; any path the server is not told to serve
// answers 404.
const QString DiscPath = u"/ws/2/discid/49HHV7Eb8UKF3aQiNmu1GR8vKTY-"_s;
// The GnuDB CGI path that both query and read requests go to.
const QString CddbPath = u"/~cddb/cddb.cgi"_s;

// Member order matters: Client is declared before Lookup, so it is built first and can be handed
// to Lookup's constructor.
struct TRig
{
    TLoopbackServer Server;
    TWebClient Client;
    TTitleLookup Lookup{Client};
    TRig()
    {
        Client.MinIntervalMs = 0;
        // Both services point at the same loopback server and are told apart by path.
        Lookup.MusicBrainzBase = Lookup.GnuDBBase = Server.Url(QString()).toString();
    }
};

} // namespace

TEST(TitleLookupTest, MusicBrainzKnowingTheDiscIsTheOnlyQuestion)
{
    TRig rig;
    rig.Server.Serve(DiscPath, {TLoopbackServer::Answer(200, NetFixture("mb-one-release.json"))});
    QElapsedTimer clock;
    clock.start();
    rig.Lookup.Start(ExampleDisc());
    // The answer arrives only through the event loop, so the lookup cannot be done straight after
    // Start.
    EXPECT_FALSE(rig.Lookup.Done());
    ASSERT_TRUE(rig.Lookup.WaitDone(10000));
    // Timing is printed for information only and is never asserted.
    std::printf("titles %lld ms after the lookup started\n",
                static_cast<long long>(clock.elapsed()));
    ASSERT_EQ(rig.Lookup.Releases().size(), 1u);
    EXPECT_EQ(rig.Lookup.Releases()[0].Tracks[2].Title, u"Northbound");
    EXPECT_TRUE(rig.Lookup.Problems().isEmpty()) << qPrintable(rig.Lookup.Problems().join(u'\n'));
    // When MusicBrainz knows the disc, GnuDB is never asked.
    EXPECT_EQ(rig.Lookup.Requests(), 1);
    ASSERT_EQ(rig.Server.Requests.size(), 1);
    // The ID request also carries the table.
    EXPECT_TRUE(rig.Server.Requests[0].Target.contains(
        u"&toc=1+6+95462+150+15363+32314+46592+63414+80489"_s));
}

TEST(TitleLookupTest, ADiscMusicBrainzDoesNotKnowGetsEveryGnuDBEntryThatFits)
{
    TRig rig;
    const QByteArray entry = NetFixture("cddb-read.txt");
    QByteArray various = entry;
    // The same entry under another category and with a "Various" artist, so it is a second fitting
    // candidate.
    various.replace("210 rock", "210 misc").replace("The Lanterns & Mira Sol /", "Various /");
    QByteArray longer = entry;
    // An extra TTITLE6 gives this entry seven tracks against the disc's six.
    longer.replace("210 rock", "210 folk").replace("PLAYORDER=", "TTITLE6=Bonus\r\nPLAYORDER=");
    // Answers are given in order: the query result, then one per read.
    rig.Server.Serve(CddbPath,
                     {TLoopbackServer::Answer(200, NetFixture("cddb-query-210.txt")),
                      TLoopbackServer::Answer(200, entry), TLoopbackServer::Answer(200, various),
                      TLoopbackServer::Answer(200, longer)});
    rig.Lookup.Start(ExampleDisc());
    ASSERT_TRUE(rig.Lookup.WaitDone(10000));

    // The entry with a seventh track is another disc sharing the id.
    ASSERT_EQ(rig.Lookup.Releases().size(), 2u);
    // A GnuDB release id is the category and the disc id joined by '/'.
    EXPECT_EQ(rig.Lookup.Releases()[0].Id, u"rock/3404f606");
    EXPECT_EQ(rig.Lookup.Releases()[1].Artist, u"Various");
    // The 404 was MusicBrainz not knowing the disc, no problem.
    EXPECT_TRUE(rig.Lookup.Problems().isEmpty()) << qPrintable(rig.Lookup.Problems().join(u'\n'));
    // One MusicBrainz request that got a 404, one query and three reads, even though the third
    // read is dropped.
    EXPECT_EQ(rig.Lookup.Requests(), 5);
    ASSERT_EQ(rig.Server.Requests.size(), 5);
    // The query carries the disc id, the track count and then the start offsets, beginning with
    // 150.
    EXPECT_TRUE(rig.Server.Requests[1].Target.contains(u"cmd=cddb+query+3404f606+6+150+"_s));
    EXPECT_TRUE(rig.Server.Requests[2].Target.contains(u"cmd=cddb+read+rock+3404f606&"_s));
    EXPECT_TRUE(rig.Server.Requests[4].Target.contains(u"cmd=cddb+read+folk+3404f606&"_s));
}

TEST(TitleLookupTest, NonsenseAnOfflineServerAndAStaleAnswerLeaveNoTitles)
{
    TRig rig;
    // The first 3000 bytes of a valid body, so the JSON is cut off.
    rig.Server.Serve(DiscPath,
                     {TLoopbackServer::Answer(200, NetFixture("mb-one-release.json").left(3000))});
    // Port 1 refuses connections, so GnuDB fails as well; the wait is longer because both must
    // fail.
    rig.Lookup.GnuDBBase = u"http://127.0.0.1:1"_s;
    rig.Lookup.Start(ExampleDisc());
    ASSERT_TRUE(rig.Lookup.WaitDone(20000));
    EXPECT_TRUE(rig.Lookup.Releases().empty());
    // Problems come in the order the services were asked: MusicBrainz first, GnuDB second.
    ASSERT_EQ(rig.Lookup.Problems().size(), 2) << qPrintable(rig.Lookup.Problems().join(u'\n'));
    EXPECT_TRUE(rig.Lookup.Problems()[0].contains(u"JSON"));
    EXPECT_TRUE(rig.Lookup.Problems()[1].startsWith(u"GnuDB could not be asked"));

    // A lookup started again (another disc went in) never takes the first one's answer.
    TRig swapped;
    swapped.Server.Serve(DiscPath,
                         {TLoopbackServer::Answer(200, NetFixture("mb-one-release.json"))});
    // The first disc's MusicBrainz request goes out here. The base address changed below is never
    // used, because the empty disc that follows ends the lookup at once.
    swapped.Lookup.Start(ExampleDisc());
    swapped.Lookup.GnuDBBase = u"not an address"_s;
    swapped.Lookup.Start(TLookupDisc());
    EXPECT_TRUE(swapped.Lookup.Done());
    const QDeadlineTimer deadline(10000);
    // Waits until the first request's answer has come back to the client, so the check below would
    // see it if it were taken.
    while (swapped.Client.Pending() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Only the first disc's request reached the server.
    EXPECT_EQ(swapped.Server.Requests.size(), 1);
    // Its valid answer arrived but belonged to the earlier start, so it was dropped.
    EXPECT_TRUE(swapped.Lookup.Releases().empty());
}
