/*
 * Writes a finished track's tags into an MP3 (ID3v2.4) or FLAC (Vorbis comments) file through
 * TagLib. WriteFileTags dispatches on the kind to WriteID3v2 or WriteVorbis. Each of these opens
 * the file, empties its existing tag, adds one entry per non-blank value and saves. WriteAlbumGain
 * opens the file again later and replaces only the album's gain entries, so it is called after
 * WriteFileTags. Every failure comes back as user-facing text wrapped in NotTagged; an empty
 * string means the file was written, or that its kind takes no tag.
 */
#include "mp3/FileTags.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/xiphcomment.h>

using namespace Qt::StringLiterals;

namespace {

const QString NotTagged = u"its tags could not be written: %1"_s;
const QString NotOpened = u"the file could not be read as %1"_s;
const QString NotSaved = u"the file could not be written"_s;
const char* const MusicBrainzOwner = "http://musicbrainz.org";

TagLib::String S(const QString& text)
{
    // TagLib takes the text as UTF-8 bytes, so characters outside Latin-1 survive the conversion.
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

QString Counted(int number, int total)
{
    // A missing or zero number gives an empty text, which AddText then leaves out.
    if (number <= 0)
        return {};
    // For example, 3 of 12 gives "3/12"; 3 with an unknown total (0) gives "3".
    return total > 0 ? u"%1/%2"_s.arg(number).arg(total) : QString::number(number);
}

// The width and height a JPEG's frame header gives; 0 when none is found before the image data.
std::pair<int, int> JpegSize(const QByteArray& jpeg)
{
    // Read as unsigned bytes so that the shifts below build lengths and sizes from 0..255 values.
    const auto* p = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    // Starts past the start-of-image marker (FF D8) that opens every JPEG.
    qsizetype i = 2;
    // Keeps i + 8 inside the data, the furthest byte a frame header is read at.
    while (i + 9 < n) {
        if (p[i] != 0xFF) {
            // A byte other than 0xFF is padding or stray data between segments and is stepped over
            // one at a time.
            ++i;
            continue;
        }
        const unsigned marker = p[i + 1];
        // Big-endian segment length, counting its own two bytes but not the marker.
        const qsizetype length = (p[i + 2] << 8) | p[i + 3];
        // The start-of-frame markers, less the ones that are not frames (DHT, JPG, DAC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {(p[i + 7] << 8) | p[i + 8], (p[i + 5] << 8) | p[i + 6]};
        // Start-of-scan means entropy-coded data follows and no frame header can come after it; a
        // length under 2 would never move i forward.
        if (marker == 0xDA || length < 2)
            break;
        // For example, an APP0 segment at i = 2 with length 16 moves i to 2 + 2 + 16 = 20, the
        // next marker.
        i += 2 + length;
    }
    return {0, 0};
}

// --- ID3v2 ---

void AddText(TagLib::ID3v2::Tag& tag, const char* id, const QString& value)
{
    // Whitespace-only values are treated as absent, matching TFileTags' rule that empty fields are
    // left out.
    if (value.trimmed().isEmpty())
        return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(S(value));
    // The tag takes ownership of the frame and deletes it with itself.
    tag.addFrame(frame);
}

void SetUserText(TagLib::ID3v2::Tag& tag, const QString& description, const QStringList& values)
{
    // One frame per description: an earlier one, of any letter case, is replaced. The tag's
    // frame lists are walked where they stand, never copied: a copy shares them, and the tag's
    // own list, parted from it by the next change, would no longer delete its frames.
    const auto same = [&](TagLib::ID3v2::Frame* frame) {
        auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        return user && QString::fromStdString(user->description().to8Bit(true))
                               .compare(description, Qt::CaseInsensitive) == 0;
    };
    // Each removal restarts the walk, since the list just walked no longer matches the tag; the
    // loop ends after a pass that removes nothing.
    for (bool removed = true; removed;) {
        removed = false;
        for (TagLib::ID3v2::Frame* frame : tag.frameList("TXXX")) {
            if (same(frame)) {
                tag.removeFrame(frame);
                removed = true;
                break;
            }
        }
    }
    TagLib::StringList list;
    for (const QString& value : values)
        if (!value.trimmed().isEmpty())
            list.append(S(value));
    // With no non-blank values the description ends up removed and nothing replaces it.
    if (list.isEmpty())
        return;
    // (TagLib's constructor that takes the values at once leaks a little on every frame.)
    auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(S(description));
    frame->setText(list);
    tag.addFrame(frame);
}

void SetGain(TagLib::ID3v2::Tag& tag, const QString& kind, const TGain& gain)
{
    // Because SetUserText replaces by description, calling this again on a tag leaves one track or
    // album gain pair, never two.
    SetUserText(tag, u"REPLAYGAIN_%1_GAIN"_s.arg(kind), {GainText(gain.Gain)});
    SetUserText(tag, u"REPLAYGAIN_%1_PEAK"_s.arg(kind), {PeakText(gain.Peak)});
}

QString WriteID3v2(const QString& fileName, const TFileTags& tags)
{
    // The second argument skips reading audio properties, which tagging does not need.
    TagLib::MPEG::File file(QFile::encodeName(fileName).constData(), false);
    if (!file.isValid())
        return NotOpened.arg(u"MP3"_s);
    // Passing true creates an empty ID3v2 tag when the file has none.
    TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
    // Every old frame is dropped first, so nothing from an earlier tag survives next to the new
    // values.
    while (!tag.frameList().isEmpty())
        tag.removeFrame(tag.frameList().front());

    AddText(tag, "TIT2", tags.Title);
    AddText(tag, "TPE1", tags.Artist);
    AddText(tag, "TALB", tags.Album);
    AddText(tag, "TPE2", tags.AlbumArtist);
    AddText(tag, "TRCK", Counted(tags.TrackNumber, tags.TrackTotal));
    AddText(tag, "TPOS", Counted(tags.DiscNumber, tags.DiscTotal));
    AddText(tag, "TDRC", tags.Date);
    AddText(tag, "TCON", tags.Genre);
    AddText(tag, "TSRC", tags.Isrc);
    AddText(tag, "TSSE", tags.Encoder);
    SetUserText(tag, u"MusicBrainz Album Id"_s, {tags.ReleaseId});
    SetUserText(tag, u"MusicBrainz Release Group Id"_s, {tags.ReleaseGroupId});
    SetUserText(tag, u"MusicBrainz Release Track Id"_s, {tags.ReleaseTrackId});
    SetUserText(tag, u"MusicBrainz Artist Id"_s, tags.ArtistIds);
    SetUserText(tag, u"MusicBrainz Album Artist Id"_s, tags.AlbumArtistIds);
    // The recording identifier goes into a unique file identifier frame, as bytes of its Latin-1
    // form, instead of a user text frame.
    if (!tags.RecordingId.isEmpty())
        tag.addFrame(new TagLib::ID3v2::UniqueFileIdentifierFrame(
            MusicBrainzOwner, TagLib::ByteVector(tags.RecordingId.toLatin1().constData())));
    if (tags.TrackGain)
        SetGain(tag, u"TRACK"_s, *tags.TrackGain);
    if (tags.AlbumGain)
        SetGain(tag, u"ALBUM"_s, *tags.AlbumGain);
    if (!tags.Cover.isEmpty()) {
        auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
        picture->setMimeType("image/jpeg");
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        // The cast narrows the size to what TagLib's ByteVector takes.
        picture->setPicture(TagLib::ByteVector(tags.Cover.constData(), uint(tags.Cover.size())));
        tag.addFrame(picture);
    }
    // Only the ID3v2 tag is written: the ID3v1 tag at the end is left exactly as it is.
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                   TagLib::File::DoNotDuplicate))
        return NotSaved;
    return {};
}

// --- Vorbis comments ---

void SetField(TagLib::Ogg::XiphComment& comment, const char* key, const QStringList& values)
{
    // Each key is cleared before its values are added, so calling it twice leaves only the second
    // set.
    comment.removeFields(key);
    for (const QString& value : values)
        if (!value.trimmed().isEmpty())
            comment.addField(key, S(value), false);
}

void SetField(TagLib::Ogg::XiphComment& comment, const char* key, const QString& value)
{
    SetField(comment, key, QStringList{value});
}

QString Number(int n)
{
    // Zero or negative yields empty, which SetField then writes nothing for.
    return n > 0 ? QString::number(n) : QString();
}

void SetGain(TagLib::Ogg::XiphComment& comment, bool album, const TGain& gain)
{
    SetField(comment, album ? "REPLAYGAIN_ALBUM_GAIN" : "REPLAYGAIN_TRACK_GAIN",
             GainText(gain.Gain));
    SetField(comment, album ? "REPLAYGAIN_ALBUM_PEAK" : "REPLAYGAIN_TRACK_PEAK",
             PeakText(gain.Peak));
}

QString WriteVorbis(const QString& fileName, const TFileTags& tags)
{
    TagLib::FLAC::File file(QFile::encodeName(fileName).constData(), false);
    if (!file.isValid())
        return NotOpened.arg(u"FLAC"_s);
    TagLib::Ogg::XiphComment& comment = *file.xiphComment(true);
    // The keys are walked from a copy, so each removal changes only the comment's own map and not
    // the one being iterated.
    const TagLib::Ogg::FieldListMap old = comment.fieldListMap();
    for (const auto& field : old)
        comment.removeFields(field.first);

    SetField(comment, "TITLE", tags.Title);
    SetField(comment, "ARTIST", tags.Artist);
    SetField(comment, "ALBUM", tags.Album);
    SetField(comment, "ALBUMARTIST", tags.AlbumArtist);
    SetField(comment, "TRACKNUMBER", Number(tags.TrackNumber));
    SetField(comment, "TRACKTOTAL", Number(tags.TrackTotal));
    SetField(comment, "DISCNUMBER", Number(tags.DiscNumber));
    SetField(comment, "DISCTOTAL", Number(tags.DiscTotal));
    SetField(comment, "DATE", tags.Date);
    SetField(comment, "GENRE", tags.Genre);
    SetField(comment, "ISRC", tags.Isrc);
    SetField(comment, "ENCODER", tags.Encoder);
    SetField(comment, "MUSICBRAINZ_ALBUMID", tags.ReleaseId);
    SetField(comment, "MUSICBRAINZ_RELEASEGROUPID", tags.ReleaseGroupId);
    SetField(comment, "MUSICBRAINZ_TRACKID", tags.RecordingId);
    SetField(comment, "MUSICBRAINZ_RELEASETRACKID", tags.ReleaseTrackId);
    SetField(comment, "MUSICBRAINZ_ARTISTID", tags.ArtistIds);
    SetField(comment, "MUSICBRAINZ_ALBUMARTISTID", tags.AlbumArtistIds);
    if (tags.TrackGain)
        SetGain(comment, false, *tags.TrackGain);
    if (tags.AlbumGain)
        SetGain(comment, true, *tags.AlbumGain);
    // Pictures are FLAC metadata blocks apart from the comment, so they are cleared separately.
    file.removePictures();
    if (!tags.Cover.isEmpty()) {
        auto* picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/jpeg");
        picture->setData(TagLib::ByteVector(tags.Cover.constData(), uint(tags.Cover.size())));
        // Width and height come from the JPEG itself; both are 0 when no frame header was found.
        const auto [width, height] = JpegSize(tags.Cover);
        picture->setWidth(width);
        picture->setHeight(height);
        picture->setColorDepth(24);
        file.addPicture(picture);
    }
    return file.save() ? QString() : NotSaved;
}

} // namespace

TTagKind TagKindOf(const QString& fileName)
{
    // The suffix test is case-insensitive: "Song.MP3" gets an ID3v2 tag, and "song.ogg" gets none.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == u"mp3"_s)
        return TTagKind::ID3v2;
    if (suffix == u"flac"_s)
        return TTagKind::Vorbis;
    return TTagKind::None;
}

QString GainText(double gain)
{
    // Two decimals and the unit, for example -6.517 gives "-6.52 dB".
    return QString::asprintf("%.2f dB", gain);
}

QString PeakText(double peak)
{
    // Six decimals as a fraction of full scale, for example "0.988831".
    return QString::asprintf("%.6f", peak);
}

QString WriteFileTags(const QString& fileName, TTagKind kind, const TFileTags& tags)
{
    // For TTagKind::None neither writer runs and the empty text reports success.
    QString problem;
    if (kind == TTagKind::ID3v2)
        problem = WriteID3v2(fileName, tags);
    else if (kind == TTagKind::Vorbis)
        problem = WriteVorbis(fileName, tags);
    // For example, an unreadable MP3 reports "its tags could not be written: the file could not be
    // read as MP3".
    return problem.isEmpty() ? problem : NotTagged.arg(problem);
}

QString WriteAlbumGain(const QString& fileName, TTagKind kind, const TGain& album)
{
    const QByteArray name = QFile::encodeName(fileName);
    // Stays true for TTagKind::None, so a file without a tag kind is reported as done.
    bool saved = true;
    if (kind == TTagKind::ID3v2) {
        TagLib::MPEG::File file(name.constData(), false);
        if (!file.isValid())
            return NotTagged.arg(NotOpened.arg(u"MP3"_s));
        // SetGain replaces any album gain already present and leaves every other frame untouched.
        SetGain(*file.ID3v2Tag(true), u"ALBUM"_s, album);
        saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate);
    } else if (kind == TTagKind::Vorbis) {
        TagLib::FLAC::File file(name.constData(), false);
        if (!file.isValid())
            return NotTagged.arg(NotOpened.arg(u"FLAC"_s));
        SetGain(*file.xiphComment(true), true, album);
        saved = file.save();
    }
    return saved ? QString() : NotTagged.arg(NotSaved);
}
