// The full tags of finished files, read back by metaflac and mutagen: every field in Unicode,
// nothing written empty, the album's gain added later without touching the rest, and an MP3's
// ID3v1 block at its end left byte for byte as it was.
#include "mp3/FileTags.h"
#include "support/Tools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fills every field with text outside Latin-1, two artist ids, a track gain and a small cover, so
// each kind of field takes part in a write.
TFileTags Full()
{
    TFileTags tags;
    tags.Title = QStringLiteral("夜の歌 – Ελληνικά");
    tags.Artist = QStringLiteral("Τεστ");
    tags.Album = QStringLiteral("Δίσκος");
    tags.TrackNumber = 2;
    tags.TrackTotal = 12;
    tags.DiscNumber = 1;
    tags.DiscTotal = 2;
    tags.Isrc = QStringLiteral("GBAYE9500002");
    tags.RecordingId = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
    tags.ArtistIds = {QStringLiteral("a1"), QStringLiteral("a2")};
    tags.Encoder = QStringLiteral("Tarvik 2.3");
    // A gain of -6.524 and a peak of 0.98765432 are written rounded: "-6.52 dB" with two decimals
    // and "0.987654" with six.
    tags.TrackGain = TGain{-6.524, 0.98765432};
    tags.Cover = QByteArray("\xFF\xD8\xFF\xE0 not really a picture", 26);
    return tags;
}

} // namespace

// The album gain is written in a second call after the full tags, and the fields from the first
// call must still be there.
TEST(FileTags, FlacGetsVorbisCommentsAndAPictureAndTheAlbumGainLater)
{
    QTemporaryDir dir;
    const QString flac = dir.filePath(QStringLiteral("t.flac"));
    // 4 * 44100 bytes is one second of 16-bit stereo at 44100 Hz, all zero. flac reads it raw from
    // standard input.
    const QByteArray silence(4 * 44100, '\0');
    const TToolResult made = RunTool(
        QStringLiteral("flac"),
        {QStringLiteral("-s"), QStringLiteral("--force-raw-format"),
         QStringLiteral("--endian=little"), QStringLiteral("--sign=signed"),
         QStringLiteral("--channels=2"), QStringLiteral("--bps=16"),
         QStringLiteral("--sample-rate=44100"), QStringLiteral("-o"), flac, QStringLiteral("-")},
        silence);
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    // An empty string means success; any other text is the error, shown in the failed assertion.
    ASSERT_EQ(WriteFileTags(flac, TagKindOf(flac), Full()), QString());
    // An album gain of -7.0 with peak 1.0 must read back as "-7.00 dB" and "1.000000".
    ASSERT_EQ(WriteAlbumGain(flac, TTagKind::Vorbis, {-7.0, 1.0}), QString());

    const TToolResult tags =
        RunTool(QStringLiteral("metaflac"), {QStringLiteral("--export-tags-to=-"), flac});
    // metaflac prints one NAME=value per line. Each artist id comes out as a separate
    // MUSICBRAINZ_ARTISTID entry.
    QStringList fields = QString::fromUtf8(tags.Out).split(u'\n', Qt::SkipEmptyParts);
    QStringList expected{u"TITLE=夜の歌 – Ελληνικά"_qs,
                         u"ARTIST=Τεστ"_qs,
                         u"ALBUM=Δίσκος"_qs,
                         u"TRACKNUMBER=2"_qs,
                         u"TRACKTOTAL=12"_qs,
                         u"DISCNUMBER=1"_qs,
                         u"DISCTOTAL=2"_qs,
                         u"ISRC=GBAYE9500002"_qs,
                         u"ENCODER=Tarvik 2.3"_qs,
                         u"MUSICBRAINZ_TRACKID=bbbbbbbb-0000-4000-8000-000000000002"_qs,
                         u"MUSICBRAINZ_ARTISTID=a1"_qs,
                         u"MUSICBRAINZ_ARTISTID=a2"_qs,
                         u"REPLAYGAIN_TRACK_GAIN=-6.52 dB"_qs,
                         u"REPLAYGAIN_TRACK_PEAK=0.987654"_qs,
                         u"REPLAYGAIN_ALBUM_GAIN=-7.00 dB"_qs,
                         u"REPLAYGAIN_ALBUM_PEAK=1.000000"_qs};
    // Both lists are sorted, so only the set of entries is compared and not their order in the
    // file.
    fields.sort();
    expected.sort();
    EXPECT_EQ(fields.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    const TToolResult list =
        RunTool(QStringLiteral("metaflac"),
                {QStringLiteral("--list"), QStringLiteral("--block-type=PICTURE"), flac});
    // The cover is stored as a PICTURE block of type 3, the front cover.
    EXPECT_TRUE(list.Out.contains("type: 3 (Cover (front))")) << list.Out.toStdString();
    // flac -t decodes the whole file, so a broken stream or metadata fails here.
    EXPECT_EQ(RunTool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), flac})
                  .ExitCode,
              0);
}

// The MP3 gets an ID3v2 tag in front while the 128-byte block at its end, which already has text
// in it, stays as it was.
TEST(FileTags, AnMp3KeepsItsID3v1BlockByteForByte)
{
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("t.mp3"));
    // Two silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz) and a title tag.
    QByteArray data;
    for (int i = 0; i < 2; ++i)
        data += QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\0');
    // 128 spaces with "TAG" and a title at the front, and 12 in the last byte as the genre.
    QByteArray v1(128, ' ');
    v1.replace(0, 9, "TAGTitle?");
    v1[127] = 12;
    {
        QFile f(mp3);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data + v1);
    }
    // The tag kind is chosen from the file name, and the album gain is written afterwards as an
    // ID3v2 frame.
    ASSERT_EQ(WriteFileTags(mp3, TagKindOf(mp3), Full()), QString());
    ASSERT_EQ(WriteAlbumGain(mp3, TTagKind::ID3v2, {-7.0, 1.0}), QString());
    QFile f(mp3);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    // The tag is put in front, the old last 128 bytes are compared whole, and the audio frames
    // must be found unchanged somewhere in between.
    EXPECT_TRUE(after.startsWith("ID3\x04"));
    EXPECT_EQ(after.right(128), v1);
    EXPECT_TRUE(after.contains(data));

    // load_v1=False makes mutagen read only the ID3v2 tag, so the old block at the end cannot
    // supply any value.
    const TToolResult read = RunPython(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], load_v1=False)
print(t['TIT2'].text[0], t['TRCK'].text[0], t['TPOS'].text[0], t['TXXX:MusicBrainz Artist Id'].text,
      t['TXXX:REPLAYGAIN_ALBUM_GAIN'].text[0], 'TALB' in t, 'TDRC' in t, int(t['APIC:'].type))
)"),
                                       {mp3});
    // Track and disc are written as "2/12" and "1/2", and both artist ids share one TXXX frame.
    // Album is present and no date frame exists, since Full sets no year. The picture type is 3.
    EXPECT_EQ(read.Out.trimmed().toStdString(),
              "夜の歌 – Ελληνικά 2/12 1/2 ['a1', 'a2'] -7.00 dB True False 3")
        << read.Err.toStdString();
}
