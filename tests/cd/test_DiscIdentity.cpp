// The disc's keys in the online databases: the services' own published example, and
// python3-libdiscid computing the MusicBrainz and freedb ids of the same tables.
#include "cd/DiscIdentity.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/Tools.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every track audio, from sector addresses; the lead-out ends the last.
TDiscToc AudioToc(const QList<int32_t>& starts, int32_t leadOut)
{
    // Each start becomes an audio track numbered from 1. With no data session, the full lead-out
    // and the audio lead-out are the same sector.
    TDiscToc toc;
    for (int i = 0; i < starts.size(); ++i)
        toc.Tracks.push_back({i + 1, starts[i], true});
    toc.LeadOut = toc.AudioLeadOut = leadOut;
    return toc;
}

// What libdiscid makes of the audio session `first`..`last` (addresses with the lead-in):
// "<musicbrainz id> <freedb id> <toc string>".
QString Oracle(int first, int last, int32_t leadOut, const QList<int32_t>& offsets)
{
    // libdiscid.put takes the first and last track, the lead-out, then one offset per track, in
    // that order.
    QStringList args = {QString::number(first), QString::number(last), QString::number(leadOut)};
    for (const int32_t offset : offsets)
        args << QString::number(offset);
    const TToolResult r = RunPython(QStringLiteral("import sys, libdiscid\n"
                                                   "a = [int(x) for x in sys.argv[1:]]\n"
                                                   "d = libdiscid.put(a[0], a[1], a[2], a[3:])\n"
                                                   "print(d.id, d.freedb_id, d.toc)\n"),
                                    args);
    // On failure the Python error text is returned instead, so a failed comparison shows why the
    // script failed.
    return r.ExitCode == 0 ? QString::fromUtf8(r.Out).trimmed() : QString::fromUtf8(r.Err);
}

// The libdiscid tests skip, rather than fail, when this import fails.
bool HaveLibdiscid()
{
    return RunPython(QStringLiteral("import libdiscid")).ExitCode == 0;
}

} // namespace

TEST(DiscIdentityTest, ThePublishedExampleGivesEachServicesKey)
{
    // Addresses here have no lead-in. The MusicBrainz table adds 150 to each: 0 becomes 150 and
    // 95312 becomes 95462.
    const TDiscIdentity id = IdentifyDisc(AudioToc({0, 15213, 32164, 46442, 63264, 80339}, 95312));
    EXPECT_EQ(id.MusicBrainz, QStringLiteral("49HHV7Eb8UKF3aQiNmu1GR8vKTY-"));
    EXPECT_EQ(id.MusicBrainzToc, QStringLiteral("1 6 95462 150 15363 32314 46592 63414 80489"));
    EXPECT_EQ(id.FreeDBText(), QStringLiteral("3404f606"));
    EXPECT_EQ(id.AccurateRipPath(),
              QStringLiteral("e/b/3/dBAR-006-000513be-001b2231-3404f606.bin"));
    // The CTDB table keeps the raw addresses, colon-separated, ending with the lead-out.
    EXPECT_EQ(id.CtdbToc, QStringLiteral("0:15213:32164:46442:63264:80339:95312"));
    // An empty table of contents yields no MusicBrainz id.
    EXPECT_TRUE(IdentifyDisc(TDiscToc{}).MusicBrainz.isEmpty());
}

TEST(DiscIdentityTest, MatchesLibdiscidOnPlainEnhancedAndMixedModeDiscs)
{
    if (!HaveLibdiscid())
        GTEST_SKIP() << "python3-libdiscid is not installed";
    // A fixed seed draws the same discs on every run. The counts run from a single track up to 99
    // tracks.
    QRandomGenerator random(21);
    for (const int count : {1, 2, 12, 99}) {
        // The first start falls in 0..39. Each later track begins 300 to 2999 sectors after the
        // one before it.
        QList<int32_t> starts = {int32_t(random.bounded(0, 40))};
        for (int i = 1; i < count; ++i)
            starts << starts.last() + random.bounded(300, 3000);
        const int32_t leadOut = starts.last() + random.bounded(300, 30000);
        QList<int32_t> offsets;
        // libdiscid wants addresses that include the 150-sector lead-in.
        for (const int32_t s : starts)
            offsets << s + 150;
        const TDiscIdentity id = IdentifyDisc(AudioToc(starts, leadOut));
        // Both sides are joined in the order the script prints: id, freedb id, table.
        EXPECT_EQ(
            (id.MusicBrainz + u' ' + id.FreeDBText() + u' ' + id.MusicBrainzToc).toStdString(),
            Oracle(1, count, leadOut + 150, offsets).toStdString())
            << count << " tracks";
    }

    // An enhanced CD: the data session is left out, the audio ends 11,400 sectors before it.
    TDiscToc enhanced = AudioToc({0, 20000, 41000}, 60000);
    // Track 4 is data at 71400. The audio lead-out stays 60000, while the disc's lead-out is
    // 90000.
    enhanced.Tracks.push_back({4, 71400, false});
    enhanced.LeadOut = 90000;
    const TDiscIdentity e = IdentifyDisc(enhanced);
    // Only the id comes from libdiscid. The expected table is written out: tracks 1 to 3, audio
    // lead-out 60000+150.
    EXPECT_EQ((e.MusicBrainz + u' ' + e.MusicBrainzToc).toStdString(),
              (Oracle(1, 3, 60150, {150, 20150, 41150}).section(u' ', 0, 0) +
               QStringLiteral(" 1 3 60150 150 20150 41150"))
                  .toStdString());
    EXPECT_EQ(e.AudioTracks, 3);
    // The CTDB table keeps the data track with a negative start and ends at the full lead-out.
    EXPECT_EQ(e.CtdbToc.toStdString(), "0:20000:41000:-71400:90000");

    // Mixed mode: the data track 1 stays in the MusicBrainz id.
    TDiscToc mixed = AudioToc({0, 30000, 52000}, 80000);
    // With track 1 marked as data, the id still covers all three tracks, but only two count as
    // audio.
    mixed.Tracks[0].Audio = false;
    EXPECT_EQ(IdentifyDisc(mixed).MusicBrainz.toStdString(),
              Oracle(1, 3, 80150, {150, 30150, 52150}).section(u' ', 0, 0).toStdString());
    EXPECT_EQ(IdentifyDisc(mixed).AudioTracks, 2);
}

TEST(DiscIdentityTest, AnImageReadThroughTheLibraryIsKnownByItsTable)
{
    if (!HaveLibdiscid())
        GTEST_SKIP() << "python3-libdiscid is not installed";
    QTemporaryDir dir;
    TDiscImage image;
    // Three audio tracks of 300, 451 and 227 sectors.
    ASSERT_TRUE(image.Write(dir.path(), {{300}, {451}, {227}})) << qPrintable(image.Error);
    // The library reads CDRIP_DRIVES when it is created, so the variable must be set first. It is
    // cleared straight after so later tests do not see the image.
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto library = cdrip::CreateCDRipLibrary();
    TCDRIP ripper(nullptr, library.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    ASSERT_EQ(ripper.Tracks.size(), 3u);
    // The table comes from what the library read. The expected id comes from the image's own
    // sectors, so the two match only if the track starts were read correctly.
    const TDiscIdentity id = IdentifyDisc(DiscTocOf(ripper.Tracks));
    QList<int32_t> offsets;
    for (const auto& track : image.Tracks)
        offsets << track.FirstSector + 150;
    EXPECT_EQ((id.MusicBrainz + u' ' + id.FreeDBText() + u' ' + id.MusicBrainzToc).toStdString(),
              Oracle(1, 3, image.LeadOut + 150, offsets).toStdString());
}
