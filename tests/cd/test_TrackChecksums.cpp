// The checksums a rip is proven by, against Python's zlib and the databases' definitions worked
// out by Python over the same audio, fed in pieces that split samples.
#include "cd/TrackChecksums.h"
#include "support/Tools.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

// For each of (middle, first, last, only) track: crc, v1, v2, frame450, ctdb crc, peak*32768.
const char* const Oracle = R"(
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
disc = int(sys.argv[2])
words = struct.unpack('<%dI' % (len(data) // 4), data)
n = len(words)
peak = max(max(abs(v) for v in struct.unpack('<%dh' % (2 * n), data)), 0)
for first, last in ((0, 0), (1, 0), (0, 1), (1, 1)):
    lo = 2940 if first else 1
    hi = n - 2940 if last else n
    v1 = v2 = 0
    for m in range(max(lo, 1), hi + 1):
        p = words[m - 1] * m
        v1 += p & 0xFFFFFFFF
        v2 += (p & 0xFFFFFFFF) + (p >> 32)
    f450 = 0
    if n >= 451 * 588:
        f450 = sum(words[450 * 588 + k] * (k + 1) for k in range(588)) & 0xFFFFFFFF
    b = 5880 if first else 0
    e = n - 5880 - disc % 5880 if last else n
    print(zlib.crc32(data), v1 & 0xFFFFFFFF, v2 & 0xFFFFFFFF, f450,
          zlib.crc32(data[4 * b:4 * e]), peak)
)";

} // namespace

TEST(TrackChecksumsTest, MatchTheDefinitionsWhateverThePiecesAndTheTracksPlace)
{
    QTemporaryDir dir;
    const qsizetype samples = 480 * 588 + 123;
    QByteArray pcm(samples * 4, Qt::Uninitialized);
    QRandomGenerator random(23);
    for (qsizetype i = 0; i < pcm.size(); ++i)
        pcm[i] = char(random.bounded(256));
    pcm[401] = char(0x00); // the loudest sample: -32768, a full scale
    pcm[402 + 1] = char(0x80);
    pcm[402] = char(0x00);
    const QString path = dir.filePath(QStringLiteral("track.pcm"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pcm) == pcm.size());
    file.close();
    const int64_t disc = samples + 7 * 588 + 17;

    const TToolResult r = RunPython(QString::fromLatin1(Oracle), {path, QString::number(disc)});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.constData();
    const QList<QByteArray> lines = r.Out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);

    const bool places[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (int p = 0; p < 4; ++p) {
        TTrackChecksums sums({samples, places[p][0], places[p][1], disc});
        // Pieces of odd sizes, so samples are split between them.
        for (qsizetype at = 0, step = 1; at < pcm.size(); at += step, step = step * 3 % 8191 + 1)
            sums.Add(pcm.constData() + at, size_t(std::min(step, pcm.size() - at)));
        const QByteArray ours =
            QByteArray::number(sums.Crc32()) + ' ' + QByteArray::number(sums.AccurateRipV1()) +
            ' ' + QByteArray::number(sums.AccurateRipV2()) + ' ' +
            QByteArray::number(sums.Frame450()) + ' ' + QByteArray::number(sums.CtdbCrc()) + ' ' +
            QByteArray::number(qRound(sums.Peak() * 32768));
        EXPECT_EQ(ours.toStdString(), lines[p].trimmed().toStdString()) << "place " << p;
        EXPECT_EQ(sums.Samples(), samples);
    }
    EXPECT_DOUBLE_EQ(TTrackChecksums({samples, false, false, disc}).Peak(), 0.0);
}

TEST(TrackChecksumsTest, AShortTrackHasNoSector450Checksum)
{
    const QByteArray pcm(450 * 588 * 4, '\x01');
    TTrackChecksums sums({450 * 588, false, false, 450 * 588});
    sums.Add(pcm.constData(), size_t(pcm.size()));
    EXPECT_EQ(sums.Frame450(), 0u);
    EXPECT_NE(sums.AccurateRipV1(), 0u);
}

// Another pressing's audio is ours moved by a few samples. What a rip of it would give, worked
// out from our own tracks and their neighbours, must be what ripping the moved audio gives.
TEST(TrackChecksumsTest, APressingMovedBySomeSamplesIsRecognisedFromOurRip)
{
    const int64_t lengths[3] = {461 * 588, 462 * 588, 470 * 588};
    const int64_t total = lengths[0] + lengths[1] + lengths[2];
    const int64_t margin = TTrackChecksums::MaxShift;
    // The disc's audio with room each side for a move (lead-in and lead-out are silence).
    QByteArray disc((total + 2 * margin) * 4, '\0');
    QRandomGenerator random(7);
    for (qsizetype i = margin * 4; i < (total + margin) * 4; ++i)
        disc[i] = char(random.bounded(256));
    const auto rip = [&](int64_t shift) {
        std::vector<TTrackChecksums> tracks;
        int64_t at = margin + shift;
        for (int t = 0; t < 3; ++t) {
            tracks.emplace_back(TTrackChecksums::TPlace{lengths[t], t == 0, t == 2, total});
            tracks.back().Add(disc.constData() + at * 4, size_t(lengths[t] * 4));
            at += lengths[t];
        }
        return tracks;
    };
    const std::vector<TTrackChecksums> ours = rip(0);
    for (const int shift : {-int(margin) + 1, -137, -1, 1, 588, int(margin) - 1}) {
        const std::vector<TTrackChecksums> theirs = rip(shift);
        for (int t = 0; t < 3; ++t) {
            const TTrackChecksums* previous = t > 0 ? &ours[size_t(t - 1)] : nullptr;
            const TTrackChecksums* next = t < 2 ? &ours[size_t(t + 1)] : nullptr;
            EXPECT_EQ(ours[size_t(t)].ShiftedV1(shift, previous, next),
                      theirs[size_t(t)].AccurateRipV1())
                << "track " << t << " moved by " << shift;
            const std::vector<int> found =
                ours[size_t(t)].Frame450Shifts(theirs[size_t(t)].Frame450());
            EXPECT_TRUE(std::find(found.begin(), found.end(), shift) != found.end())
                << "track " << t << " moved by " << shift;
        }
        // A move that reaches into a neighbour not ripped cannot be worked out.
        EXPECT_FALSE(ours[1].ShiftedV1(shift, nullptr, nullptr).has_value());
    }

    // The disc's CRC for the CUETools database: its audio but the ten sectors at each end and
    // what is left over of whole ten-sector blocks.
    const int64_t skip = TTrackChecksums::CtdbSkip;
    const QByteArray range = disc.mid((margin + skip) * 4, (total - 2 * skip - total % skip) * 4);
    EXPECT_EQ(TTrackChecksums::CtdbDiscCrc({&ours[0], &ours[1], &ours[2]}),
              uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(range.constData()),
                               uInt(range.size()))));
}
