// Finding a drive's read offset: a real disc image read through the real library stands for a
// drive, and a server on this machine holds AccurateRip's sector-450 checksums of the same disc
// as a drive off by a known number of samples reads it.
#include "app/OffsetDetection.h"

#include "cd/CDRIP.h"
#include "net/WebClient.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/LoopbackServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The sector-450 checksum of the 588 samples from `at` on, worked out here the plain way.
uint32_t Frame450At(const QByteArray& disc, int64_t at)
{
    uint32_t sum = 0;
    for (int64_t k = 0; k < 588; ++k)
        sum += qFromLittleEndian<uint32_t>(disc.constData() + (at + k) * 4) * uint32_t(k + 1);
    return sum;
}

class OffsetDetectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Image.Write(Dir.path(), {{470}, {480}, {475}}, 23)) << qPrintable(Image.Error);
        qputenv("CDRIP_DRIVES", QFile::encodeName(Image.CuePath));
        Lib = cdrip::CreateCDRipLibrary();
        Rip = std::make_unique<TCDRIP>(nullptr, Lib.get());
        qputenv("CDRIP_DRIVES", QByteArray());
        ASSERT_EQ(Rip->Tracks.size(), 3u);
        Disc = IdentifyDisc(DiscTocOf(Rip->Tracks));
        Audio = Image.ReadSectors(0, Image.LeadOut);
        Client.MinIntervalMs = 0;
    }

    // What the database holds of track `index` when everyone else's drive reads it as ours
    // does with the correction `offset`.
    uint32_t Known(int index, int32_t offset) const
    {
        return Frame450At(Audio, (int64_t(Image.Tracks[index].FirstSector) + 450) * 588 + offset);
    }

    // Serves pressings, each its count of confirming rips and a sector-450 checksum per track,
    // asks for them, and detects.
    TOffsetDetection Detect(const std::vector<std::pair<int, std::vector<uint32_t>>>& pressings,
                            int status = 200, bool cancelled = false)
    {
        QByteArray body;
        for (const auto& [confidence, frame450] : pressings) {
            QByteArray block(13 + 9 * 3, '\0');
            block[0] = char(3);
            qToLittleEndian(Disc.AccurateRip1, block.data() + 1);
            qToLittleEndian(Disc.AccurateRip2, block.data() + 5);
            qToLittleEndian(Disc.FreeDB, block.data() + 9);
            for (int t = 0; t < 3; ++t) {
                block[13 + 9 * t] = char(confidence);
                qToLittleEndian(frame450[size_t(t)], block.data() + 13 + 9 * t + 5);
            }
            body += block;
        }
        TLoopbackServer server;
        server.Serve(QStringLiteral("/accuraterip/") + Disc.AccurateRipPath(),
                     {TLoopbackServer::Answer(status, body)});
        TOffsetLookup lookup(Client, server.Url(QString()).toString());
        lookup.Start(Disc);
        EXPECT_TRUE(lookup.WaitDone(10000));
        EXPECT_EQ(lookup.Problem(), QString());
        const std::atomic<bool> cancel{cancelled};
        return DetectReadOffset(*Lib, Rip->Tracks, lookup.Pressings(), cancel);
    }
    TOffsetDetection Detect(const std::vector<uint32_t>& frame450, int status = 200)
    {
        return Detect({{5, frame450}}, status);
    }

    QTemporaryDir Dir;
    TDiscImage Image;
    std::unique_ptr<cdrip::ICDRipLibrary> Lib;
    std::unique_ptr<TCDRIP> Rip;
    TDiscIdentity Disc;
    QByteArray Audio;
    TWebClient Client;
};

} // namespace

TEST_F(OffsetDetectionTest, ADriveOffByAKnownShiftIsFoundToTheSampleAndRipsThenMatch)
{
    for (const int32_t offset : {667, -1164, MaxDetectedOffset, -MaxDetectedOffset}) {
        const TOffsetDetection found =
            Detect({Known(0, offset), Known(1, offset), Known(2, offset)});
        ASSERT_EQ(found.Outcome, TOffsetDetection::Found)
            << offset << ": " << qPrintable(found.Text());
        EXPECT_EQ(found.Offset, offset);
        EXPECT_EQ(found.Agreeing, 3);
        EXPECT_EQ(found.Text(),
                  QStringLiteral("%1 samples (3 of 3 tracks agree)").arg(OffsetText(offset)));

        // Set as the ripper's correction, the offset found makes a rip of the track match.
        Rip->ReadOffset = offset;
        Rip->ComputeChecksums = true;
        Rip->RipTrack(2, Dir.filePath(QStringLiteral("t2.raw")));
        ASSERT_TRUE(Rip->LastChecksums.has_value());
        EXPECT_EQ(Rip->LastChecksums->Frame450(), Known(1, offset)) << offset;
        Rip->ReadOffset = 0;
    }
}

TEST_F(OffsetDetectionTest, WhyNoOffsetIsFoundIsTold)
{
    const TOffsetDetection unknown = Detect({0, 0, 0}, 404);
    EXPECT_EQ(unknown.Outcome, TOffsetDetection::NotInDatabase);
    EXPECT_TRUE(unknown.Text().contains(QStringLiteral("not in AccurateRip")));

    // Two tracks too short for the database to know a sector 450 of leave one: no agreement
    // can be had, so nothing is read.
    const TOffsetDetection short_ = Detect({Known(0, 30), 0, 0});
    EXPECT_EQ(short_.Outcome, TOffsetDetection::TooShort);
    EXPECT_EQ(short_.Read, 0);

    // Each track matches, but at its own offset: one track alone never sets the drive's.
    const TOffsetDetection split = Detect({Known(0, 667), Known(1, -30), Known(2, 102)});
    EXPECT_EQ(split.Outcome, TOffsetDetection::NoAgreement);
    EXPECT_EQ(split.Text(), QStringLiteral("no two tracks agree on one read offset (track 1 at "
                                           "+667, track 2 at -30, track 3 at +102); try another "
                                           "disc"));

    // Two pressings a few samples apart: the one more people's rips confirm decides, and two
    // backed alike leave it undecided.
    const std::vector<uint32_t> at667 = {Known(0, 667), Known(1, 667), Known(2, 667)};
    const std::vector<uint32_t> at679 = {Known(0, 679), Known(1, 679), Known(2, 679)};
    const TOffsetDetection pressings = Detect({{2, at679}, {9, at667}});
    EXPECT_EQ(pressings.Outcome, TOffsetDetection::Found);
    EXPECT_EQ(pressings.Offset, 667);
    EXPECT_EQ(Detect({{4, at679}, {4, at667}}).Outcome, TOffsetDetection::NoAgreement);

    // Cancelled (Ctrl-C, the window closing): neither found nor a reason about the disc.
    EXPECT_EQ(Detect({{5, at667}}, 200, true).Outcome, TOffsetDetection::Cancelled);

    // Another pressing's audio, or an offset out of range, matches nowhere.
    const TOffsetDetection none = Detect({Known(0, 3000), Known(1, 3000) + 1, 12345});
    EXPECT_EQ(none.Outcome, TOffsetDetection::NoMatch);
    EXPECT_EQ(none.Read, 3);
}
