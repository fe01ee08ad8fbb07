// ReplayGain's loudness, measured as the audio passes: pieces that split samples must measure
// exactly as the whole, silence gives no gain, and an album is measured as one programme.
#include "cd/Loudness.h"

#include <QByteArray>
#include <QtEndian>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// `seconds` of a stereo tone at `level` of full scale, little-endian.
QByteArray Tone(double seconds, double level, double hz = 997)
{
    const int frames = int(seconds * 44100);
    QByteArray pcm(frames * 4, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(level * 32767 * std::sin(2 * M_PI * hz * i / 44100)));
        qToLittleEndian<int16_t>(v, pcm.data() + 4 * i);
        qToLittleEndian<int16_t>(int16_t(-v), pcm.data() + 4 * i + 2);
    }
    return pcm;
}

} // namespace

TEST(Loudness, PiecesThatSplitSamplesMeasureAsTheWhole)
{
    const QByteArray pcm = Tone(3, 0.5);
    TLoudness whole(2, 44100);
    whole.Add(pcm.constData(), size_t(pcm.size()));
    TLoudness pieces(2, 44100);
    const int sizes[] = {1, 3, 4095, 7, 2, 65537};
    for (qsizetype at = 0, k = 0; at < pcm.size(); ++k) {
        const qsizetype n = std::min<qsizetype>(sizes[k % 6], pcm.size() - at);
        pieces.Add(pcm.constData() + at, size_t(n));
        at += n;
    }
    ASSERT_TRUE(whole.Gain());
    EXPECT_EQ(pieces.Frames(), whole.Frames());
    EXPECT_EQ(*pieces.Gain(), *whole.Gain());
    EXPECT_EQ(pieces.Peak(), whole.Peak());
    // A half-scale sine in both channels is about -6 LUFS: 12 dB down to the reference.
    EXPECT_NEAR(*whole.Gain(), -12.0, 0.1);
    EXPECT_NEAR(whole.Peak(), 0.5, 0.01);
}

TEST(Loudness, SilenceHasNoGainAndAnAlbumIsOneProgramme)
{
    const QByteArray quiet = Tone(3, 0.05);
    const QByteArray loud = Tone(3, 0.5);
    const QByteArray silence(44100 * 4 * 3, '\0');
    TLoudness a(2, 44100), b(2, 44100), s(2, 44100);
    a.Add(quiet.constData(), size_t(quiet.size()));
    b.Add(loud.constData(), size_t(loud.size()));
    s.Add(silence.constData(), size_t(silence.size()));
    EXPECT_FALSE(s.Gain());
    EXPECT_FALSE(TLoudness::AlbumGain({&s}));
    // The loud track dominates the album's loudness; the album's peak is the loudest track's.
    const double album = *TLoudness::AlbumGain({&a, &b, &s});
    EXPECT_LT(album, *a.Gain());
    EXPECT_GT(album, *b.Gain() - 0.1);
    EXPECT_LT(album, *b.Gain() + 3.1);
    EXPECT_EQ(TLoudness::AlbumPeak({&a, &b, &s}), b.Peak());
}
