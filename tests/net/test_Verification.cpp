// What the databases' answers say of a rip: recorded answers shaped as the services send them.
#include "net/AccurateRip.h"
#include "net/Ctdb.h"

#include "support/ExampleDisc.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The shared example disc's identity: its ids and its count of audio tracks.
TDiscIdentity Example()
{
    return IdentifyDisc(ExampleDiscToc());
}

// Appends a value as four little-endian bytes, the byte order the AccurateRip body uses.
void Put(QByteArray& out, uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// One pressing's block: the disc's header, then (confidence, crc, frame 450) per track.
QByteArray Block(const TDiscIdentity& disc, const QList<std::pair<int, uint32_t>>& tracks)
{
    // Header: the track count byte followed by the three ids, 13 bytes in all.
    QByteArray out(1, char(disc.AudioTracks));
    Put(out, disc.AccurateRip1);
    Put(out, disc.AccurateRip2);
    Put(out, disc.FreeDB);
    for (const auto& [confidence, crc] : tracks) {
        out.append(char(confidence));
        Put(out, crc);
        Put(out, 0x450);
    }
    return out;
}

} // namespace

TEST(VerificationTest, AccurateRipPressingsOfEitherVersionTellEachTracksFate)
{
    const TDiscIdentity disc = Example();
    // The three directories are the last three hex digits of the first id read backwards: 000513be
    // gives e, b, 3.
    EXPECT_EQ(AccurateRipUrl(QStringLiteral("http://www.accuraterip.com/"), disc).toString(),
              QStringLiteral("http://www.accuraterip.com/accuraterip/e/b/3/"
                             "dBAR-006-000513be-001b2231-3404f606.bin"));
    // The first pressing holds v1 checksums, the second v2; track 6 nobody confirmed.
    const QByteArray body =
        Block(disc, {{12, 0x11}, {12, 0x21}, {3, 0x31}, {9, 0x41}, {9, 0x51}, {0, 0x61}}) +
        Block(disc, {{30, 0x12}, {30, 0x22}, {30, 0x32}, {30, 0x42}, {30, 0x52}, {0, 0x62}});
    std::vector<TArPressing> pressings;
    QString error;
    ASSERT_TRUE(ParseAccurateRip(body, disc, pressings, error)) << qPrintable(error);
    ASSERT_EQ(pressings.size(), 2u);
    EXPECT_EQ(pressings[1][2].Frame450, 0x450u);

    // 0x11 matches the first pressing's track 0, where the confidence is 12. 30 is the second
    // pressing's count for the same track.
    EXPECT_EQ(VerifyTrack(pressings, 0, 0x11, 0x99).Text(), QStringLiteral("accurate (12 of 30)"));
    // 0x22 matches the second pressing's v2 checksum, and the verdict records that it was a v2
    // match.
    const TArVerdict v2 = VerifyTrack(pressings, 1, 0x98, 0x22);
    EXPECT_EQ(v2.Text(), QStringLiteral("accurate (30)"));
    EXPECT_TRUE(v2.Version2);
    // Neither checksum matches track 2 in either pressing.
    EXPECT_EQ(VerifyTrack(pressings, 2, 0x33, 0x34).Text(), QStringLiteral("not accurate"));
    // Both checksums match here, but every pressing has confidence 0 for track 6, so the track
    // counts as unknown.
    EXPECT_EQ(VerifyTrack(pressings, 5, 0x61, 0x62).Text(), QStringLiteral("not in database"));
    EXPECT_EQ(VerifyTrack({}, 0, 1, 2).Result, TArVerdict::NotInDatabase);

    // Answers that are not for this disc are refused, never half read.
    for (const QByteArray& bad :
         {body.left(body.size() - 1), QByteArray(), body + body.left(13),
          Block(IdentifyDisc(TDiscToc{{{1, 0, true}}, 1000, 1000}), {{1, 2}})}) {
        EXPECT_FALSE(ParseAccurateRip(bad, disc, pressings, error));
        // A refused body also clears the pressings left over from the last successful parse.
        EXPECT_TRUE(pressings.empty());
        EXPECT_FALSE(error.isEmpty());
    }
    QByteArray otherDisc = body;
    // Byte 3 lies inside the first id (bytes 1 to 4), so flipping one bit there makes the header
    // name another disc.
    otherDisc[3] = char(otherDisc[3] ^ 1);
    EXPECT_FALSE(ParseAccurateRip(otherDisc, disc, pressings, error));
    EXPECT_TRUE(error.contains(QStringLiteral("another disc")));
}

TEST(VerificationTest, TheCuetoolsDatabaseCountsTheEntriesThatAgree)
{
    const TDiscIdentity disc = Example();
    // These are the MusicBrainz table's sectors minus 150, with the lead-out moved to the end:
    // 15363 − 150 = 15213, and 95462 − 150 = 95312.
    EXPECT_EQ(CtdbUrl(QStringLiteral("http://db.cuetools.net"), disc).toString(),
              QStringLiteral("http://db.cuetools.net/lookup2.php?version=3&ctdb=1&fuzzy=1&"
                             "metadata=none&toc=0:15213:32164:46442:63264:80339:95312"));
    // Three entries: the first two cover six tracks and differ only in track 2's checksum; the
    // third has only two tracks.
    const QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>
<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">
  <entry confidence="5" crc32="0a0b0c0d" id="1" npar="8" stride="5880"
         toc="0:15213:32164:46442:63264:80339:95312"
         trackcrcs="00000001 00000002 00000003 00000004 00000005 00000006" />
  <entry confidence="2" crc32="1a0b0c0d" id="2" trackcrcs="00000001 0000000f 00000003 00000004 00000005 00000006" />
  <entry confidence="9" crc32="2a0b0c0d" id="3" trackcrcs="00000001 00000002" />
</ctdb>)";
    std::vector<TCtdbEntry> entries;
    QString error;
    ASSERT_TRUE(ParseCtdb(body, disc, entries, error)) << qPrintable(error);
    ASSERT_EQ(entries.size(), 2u) << "the two-track entry belongs to another layout";
    EXPECT_EQ(entries[0].Crc, 0x0a0b0c0du);
    // Checksum 1 for track 0 is in both six-track entries: 5 + 2 = 7.
    EXPECT_EQ(VerifyCtdbTrack(entries, 0, 1).Text(), QStringLiteral("accurate (7)"));
    // Checksum 2 for track 1 is only in the first entry, which has confidence 5 out of the 7.
    EXPECT_EQ(VerifyCtdbTrack(entries, 1, 2).Text(), QStringLiteral("accurate (5 of 7)"));
    EXPECT_EQ(VerifyCtdbTrack(entries, 1, 7).Text(), QStringLiteral("not accurate"));
    EXPECT_EQ(VerifyCtdbTrack({}, 1, 7).Text(), QStringLiteral("not in database"));

    // The bad bodies are cut-off XML, a page that is not a ctdb document, and nothing at all.
    for (const QByteArray& bad : {body.left(200), QByteArray("<html>busy</html>"), QByteArray()}) {
        EXPECT_FALSE(ParseCtdb(bad, disc, entries, error)) << bad.constData();
        EXPECT_TRUE(entries.empty());
    }
}
