// A rip proven against the databases as it is made: a real disc image through the real library,
// and AccurateRip and the CUETools database played by a server on this machine.
#include "app/RipJob.h"
#include "app/RipLog.h"

#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "mp3/MP3Info.h"
#include "net/DiscVerifier.h"
#include "net/WebClient.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/LoopbackServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

// Three tracks go through a job whose verifier asks a loopback server; the database answer built
// below decides each track's verdict, and the log the job writes must pass its own check.
TEST(RipJobVerification, EachTrackIsToldWhatTheDatabasesHoldOfIt)
{
    QTemporaryDir dir;
    TDiscImage image;
    ASSERT_TRUE(image.Write(dir.path(), {{300}, {310}, {320}}, 9)) << qPrintable(image.Error);
    // The variable is set only while the library and the rip object are made and is cleared right
    // after, so the image is taken as the one drive.
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto lib = cdrip::CreateCDRipLibrary();
    TCDRIP rip(nullptr, lib.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    ASSERT_EQ(rip.Tracks.size(), 3u);
    rip.WriteWAV = true;

    // The database holds track 1 as read, track 2 otherwise, and nobody's track 3.
    const TDiscIdentity disc = IdentifyDisc(DiscTocOf(rip.Tracks));
    // The lead-out sector times 588 samples a sector gives the whole disc's length in samples.
    const int64_t discSamples = int64_t(image.LeadOut) * 588;
    // Track 1's checksums are taken here over its 300 × 588 = 176400 samples, the same audio the
    // job will read.
    TTrackChecksums first({300 * 588, true, false, discSamples});
    const QByteArray track1 = image.TrackBytes(0);
    first.Add(track1.constData(), size_t(track1.size()));
    // The answer is a 13-byte head holding the track count and the disc's three IDs, then a 9-byte
    // entry per track: a confidence byte followed by a checksum. The third entry stays zero.
    QByteArray pressing(13 + 3 * 9, '\0');
    pressing[0] = char(3);
    qToLittleEndian(disc.AccurateRip1, pressing.data() + 1);
    qToLittleEndian(disc.AccurateRip2, pressing.data() + 5);
    qToLittleEndian(disc.FreeDB, pressing.data() + 9);
    pressing[13] = pressing[22] = char(7);
    qToLittleEndian(first.AccurateRipV1(), pressing.data() + 14);
    // Track 2's entry has confidence 7 and a value one above track 1's checksum, which the test
    // expects not to match track 2 as read.
    qToLittleEndian(first.AccurateRipV1() + 1, pressing.data() + 23);
    TLoopbackServer server;
    server.Serve(QStringLiteral("/accuraterip/") + disc.AccurateRipPath(),
                 {TLoopbackServer::Answer(200, pressing)});
    TWebClient client;
    client.MinIntervalMs = 0;
    TDiscVerifier verifier(client);
    // Both databases are asked at the loopback server, and only the AccurateRip path has an
    // answer.
    verifier.AccurateRipBase = verifier.CtdbBase = server.Url(QString()).toString();

    TMP3Info tag;
    TRipJob job(rip, tag);
    job.Folder = dir.filePath(QStringLiteral("out"));
    job.Verifier = &verifier;
    job.WriteLog = true;
    const auto outcomes =
        job.Run({{0, QStringLiteral("A")}, {1, QStringLiteral("B")}, {2, QStringLiteral("C")}});

    ASSERT_EQ(outcomes.size(), 3u);
    // The 7 is the confidence written into the first entry.
    EXPECT_EQ(outcomes[0].StatusText(), QStringLiteral("OK, accurate (7)"));
    EXPECT_EQ(outcomes[1].StatusText(), QStringLiteral("OK, not accurate"));
    EXPECT_TRUE(outcomes[1].Mismatch());
    EXPECT_EQ(outcomes[2].StatusText(), QStringLiteral("OK, not in database"));
    for (int i = 0; i < 3; ++i) {
        const QByteArray audio = image.TrackBytes(i);
        ASSERT_TRUE(outcomes[size_t(i)].Checksums.has_value());
        // Each track also carries a CRC-32 of its audio bytes, equal to zlib's over the whole
        // track.
        EXPECT_EQ(outcomes[size_t(i)].Checksums->Crc32(),
                  uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(audio.constData()),
                                   uInt(audio.size()))));
    }
    EXPECT_EQ(TRipJob::VerdictCounts(outcomes),
              QStringLiteral("1 accurate, 1 not accurate, 1 not in database"));
    EXPECT_TRUE(TRipJob::Summary(outcomes).contains(QStringLiteral("B: read again")));
    // There are two requests in all, however many tracks there are.
    EXPECT_EQ(server.Requests.size(), 2) << "one question to each database for the job";

    // The window's job leaves its log too, named after the disc's section, and sealed.
    ASSERT_FALSE(job.LogFile().isEmpty()) << qPrintable(job.LogProblem());
    EXPECT_EQ(QFileInfo(job.LogFile()).fileName(), rip.GetDiscID() + QStringLiteral(".log"));
    QFile log(job.LogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("Outcome: OK, accurate (7)\n")) << text.constData();
    EXPECT_TRUE(text.contains("AccurateRip result: not accurate\n"));
    QString why;
    // The log's seal must check against its own text.
    EXPECT_TRUE(CheckRipLog(text, why)) << qPrintable(why);
}
