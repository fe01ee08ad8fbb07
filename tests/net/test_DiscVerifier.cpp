// Verifying a disc against both databases played by a server on this machine: an answer for
// each outcome, and a database that cannot be asked leaving the tracks unverified.
#include "net/DiscVerifier.h"
#include "net/WebClient.h"
#include "support/LoopbackServer.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

TDiscIdentity TwoTracks()
{
    return IdentifyDisc(TDiscToc{{{1, 0, true}, {2, 20000, true}}, 41000, 41000});
}

// Builds a one-pressing AccurateRip body: a 13-byte header (track count, then three little-endian
// 32-bit ids at offsets 1, 5 and 9), then 9 bytes per track, so 13 + 2 × 9 = 31. Each track's
// confidence byte is set to 7, its checksum follows at 14 and 23, and its last four bytes stay
// zero.
QByteArray Pressing(const TDiscIdentity& disc, uint32_t crc1, uint32_t crc2)
{
    QByteArray out(13 + 18, '\0');
    out[0] = char(disc.AudioTracks);
    qToLittleEndian(disc.AccurateRip1, out.data() + 1);
    qToLittleEndian(disc.AccurateRip2, out.data() + 5);
    qToLittleEndian(disc.FreeDB, out.data() + 9);
    out[13] = out[22] = char(7);
    qToLittleEndian(crc1, out.data() + 14);
    qToLittleEndian(crc2, out.data() + 23);
    return out;
}

} // namespace

TEST(DiscVerifierTest, EachTrackGetsTheWorstWordEitherDatabaseHasForIt)
{
    const TDiscIdentity disc = TwoTracks();
    TLoopbackServer server;
    server.Serve(QStringLiteral("/accuraterip/") + disc.AccurateRipPath(),
                 {TLoopbackServer::Answer(200, Pressing(disc, 0xA1, 0xA2))});
    server.Serve(
        QStringLiteral("/lookup2.php"),
        {TLoopbackServer::Answer(
            200, "<ctdb><entry confidence=\"4\" crc32=\"1\" trackcrcs=\"000000c1 000000c2\"/>"
                 "</ctdb>")});
    TWebClient client;
    // With no spacing between requests, the two lookups finish well inside the wait.
    client.MinIntervalMs = 0;
    TDiscVerifier verifier(client);
    verifier.AccurateRipBase = verifier.CtdbBase = server.Url(QString()).toString();
    bool told = false;
    verifier.OnReady = [&] { told = true; };
    verifier.Start(disc);
    // Start only sends the requests, so nothing can be ready before the event loop has run.
    EXPECT_FALSE(verifier.Ready());
    ASSERT_TRUE(verifier.WaitReady(10000));
    EXPECT_TRUE(told);
    EXPECT_TRUE(verifier.AccurateRipProblem().isEmpty())
        << qPrintable(verifier.AccurateRipProblem());
    // Track 0's AccurateRip checksum 0xA1 matches the pressing with confidence 7, and 0xC1 matches
    // the CTDB entry, so both agree.
    EXPECT_EQ(verifier.Summary(0, 0xA1, 0, 0xC1), QStringLiteral("accurate (7)"));
    // A match in AccurateRip is outweighed by a mismatch in CTDB; the next line shows the reverse
    // case.
    EXPECT_EQ(verifier.Summary(1, 0xA2, 0, 0xFF), QStringLiteral("not accurate"));
    EXPECT_EQ(verifier.Summary(1, 0xFF, 0, 0xC2), QStringLiteral("not accurate"));
    // One request per database, with AccurateRip asked first and CTDB second.
    EXPECT_EQ(server.Requests.size(), 2);
    EXPECT_TRUE(server.Requests[1].Target.contains(QStringLiteral("toc=0:20000:41000")));

    // Unknown to both: not in the database. Asking nobody: not verified, and why.
    server.Serve(QStringLiteral("/accuraterip/") + disc.AccurateRipPath(), {});
    server.Serve(QStringLiteral("/lookup2.php"), {});
    // A new client is used because the first one could answer the same URLs from its cache, as the
    // web client test shows, and never reach the emptied server.
    TWebClient fresh;
    fresh.MinIntervalMs = 0;
    TDiscVerifier unknown(fresh);
    unknown.AccurateRipBase = unknown.CtdbBase = server.Url(QString()).toString();
    unknown.Start(disc);
    ASSERT_TRUE(unknown.WaitReady(10000));
    EXPECT_EQ(unknown.Summary(0, 0xA1, 0, 0xC1), QStringLiteral("not in database"));

    // Port 1 on this machine refuses connections, so both databases fail and the summary is empty,
    // meaning not verified rather than not accurate.
    TDiscVerifier offline(fresh);
    offline.AccurateRipBase = offline.CtdbBase = QStringLiteral("http://127.0.0.1:1");
    offline.Start(disc);
    ASSERT_TRUE(offline.WaitReady(10000));
    EXPECT_EQ(offline.Summary(0, 0xA1, 0, 0xC1), QString());
    EXPECT_TRUE(offline.Problems().contains(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(offline.AccurateRipProblem().isEmpty());
    EXPECT_FALSE(offline.CtdbProblem().isEmpty());
}
