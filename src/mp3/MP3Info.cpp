/*
 * Reads, writes and removes an ID3v1 tag: a fixed 128-byte block at the very end of an MP3 that
 * starts with "TAG" and holds Latin-1 fields at fixed offsets. TMP3Info keeps the fields in
 * memory; setting a file name reads them at once, the setters cut values to their field widths and
 * report through onChange, Save writes the block back and RemoveID3 cuts it off. FValid and
 * FAppended record whether the file is known to end in a tag, and both Save and RemoveID3 check
 * the bytes on disk again before changing anything. Expected conditions go through Fail to FError
 * and onError, while I/O failures throw EInOutError.
 */
#include "mp3/MP3Info.h"

#include "base/Exception.h"

#include <QFile>
#include <QFileInfo>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Layout: "TAG" at 0..2, title 3..32, artist 33..62, album 63..92, year 93..96, comment 97..126,
// genre byte 127.
constexpr qint64 TagSize = 128;
constexpr qsizetype TitleAt = 3, ArtistAt = 33, AlbumAt = 63, YearAt = 93, CommentAt = 97,
                    GenreAt = 127;
constexpr qsizetype TextLength = 30, YearLength = 4;

const QString MissingFile = u"File doesn`t exist !"_s;
const QString NoTag = u"Wrong file format or no ID3 Tag !"_s;
const QString SaveMissingFile = u"File doesn`t exist or is not valid !"_s;
const QString SaveReadOnly = u"Can't write ID3 tag information !"_s;
const QString RemoveReadOnly = u"Can\u00B4t write ID3 tag information !"_s;
const QString Untagged = u"File is already untagged !"_s;
const QString CannotOpen = u"Could not open file !"_s;

// Index = the genre byte.
constexpr std::array<const char*, 115> GenreNames = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychedelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk/Rock",
    "National Folk",
    "Swing",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
};

// The first `count` characters of `value` as the file will hold them: composed where a
// composed form exists (so a decomposed accent stays one Latin-1 character), one byte each.
QString FirstCharacters(const QString& value, qsizetype count)
{
    // Normal form C turns an "e" followed by a combining accent into the single character "é",
    // which fits one Latin-1 byte.
    const QString text = value.normalized(QString::NormalizationForm_C);
    qsizetype end = 0;
    // Counts characters, not UTF-16 units: a surrogate pair counts as one and is never split,
    // though FieldBytes later writes it as "?".
    for (qsizetype n = 0; n < count && end < text.size(); ++n)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                text.at(end + 1).isLowSurrogate())
                   ? 2
                   : 1;
    return text.left(end);
}

// Latin-1 bytes of `text`, "?" for each character outside it, cut to `length` bytes.
QByteArray FieldBytes(const QString& text, qsizetype length)
{
    QByteArray bytes;
    const QList<uint> codePoints = text.toUcs4();
    for (uint c : codePoints) {
        // Stops at the field width; a shorter text leaves the rest of the field as Save's space
        // padding.
        if (bytes.size() == length)
            break;
        // Code points 0..255 are exactly Latin-1, so they map to one byte unchanged.
        bytes.append(c < 256 ? char(c) : '?');
    }
    return bytes;
}

// A field read back: Latin-1, trailing spaces removed (zero bytes stay part of the text).
QString FieldText(const QByteArray& tag, qsizetype at, qsizetype length)
{
    // Callers pass offsets inside the 128-byte block, so the slice stays in range.
    QByteArrayView field = QByteArrayView(tag).sliced(at, length);
    // Strips the space padding Save writes, so a value saved and read back comes out the same.
    while (!field.isEmpty() && field.back() == ' ')
        field.chop(1);
    return QString::fromLatin1(field);
}

// The last 128 bytes of an open file, or nothing when they cannot be read.
QByteArray LastBlock(QFile& file)
{
    const qint64 size = file.size();
    if (size < TagSize || !file.seek(size - TagSize))
        return {};
    QByteArray block = file.read(TagSize);
    // A short read also counts as no block.
    return block.size() == TagSize ? block : QByteArray();
}

[[noreturn]] void RaiseInOut(const QString& what, const QFile& file)
{
    // For example: "Cannot open /music/a.mp3: " followed by Qt's error text.
    throw EInOutError(u"%1 %2: %3"_s.arg(what, file.fileName(), file.errorString()));
}

bool IsFile(const QString& path)
{
    // Directories and empty paths are rejected, not only missing files.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

TMP3Info::TMP3Info(QObject* owner) : QObject(owner)
{
    // FGenres ends up with one entry per table name, so its size is the bound every genre byte is
    // checked against.
    FGenres.reserve(qsizetype(GenreNames.size()));
    for (const char* name : GenreNames)
        FGenres.append(QString::fromLatin1(name));
}

void TMP3Info::SetFilename(const QString& value)
{
    FFilename = value;
    // Reading happens immediately and can throw EInOutError, so assigning a name can throw too.
    ReadTag();
}

void TMP3Info::SetArtist(const QString& value)
{
    // Cut to 30 characters, the title, artist, album and comment field width.
    FArtist = FirstCharacters(value, TextLength);
    Changed();
}

void TMP3Info::SetTitle(const QString& value)
{
    FTitle = FirstCharacters(value, TextLength);
    Changed();
}

void TMP3Info::SetAlbum(const QString& value)
{
    FAlbum = FirstCharacters(value, TextLength);
    Changed();
}

void TMP3Info::SetYear(const QString& value)
{
    // The year field is 4 characters wide.
    FYear = FirstCharacters(value, YearLength);
    Changed();
}

void TMP3Info::SetComment(const QString& value)
{
    FComment = FirstCharacters(value, TextLength);
    Changed();
}

void TMP3Info::SetGenreID(uint8_t value)
{
    // Any byte past the table's end falls back to DefaultGenreID, so FGenres.at never goes out of
    // range.
    FGenreID = value < FGenres.size() ? value : DefaultGenreID;
    FGenre = FGenres.at(FGenreID);
    Changed();
}

void TMP3Info::ReadTag()
{
    // Each read starts from a fresh state: nothing saved yet and no tag appended by this object.
    FSaved = false;
    FValid = true;
    FAppended = false;
    if (!IsFile(FFilename)) {
        FValid = false;
        Fail(MissingFile);
        return;
    }
    // Until a tag has been read whole, nothing here may count as one: a later Save would
    // otherwise write over the file's last 128 bytes of audio.
    FValid = false;
    QFile file(FFilename);
    if (!file.open(QIODevice::ReadOnly))
        RaiseInOut(u"Cannot open"_s, file);
    // Files under 128 bytes cannot hold a tag and are an error here, not a missing-tag report.
    if (file.size() < TagSize)
        throw EInOutError(u"%1 is too short to hold a tag"_s.arg(FFilename));
    const QByteArray tag = LastBlock(file);
    if (tag.isEmpty())
        RaiseInOut(u"Cannot read"_s, file);
    file.close();

    // Without the marker the fields are cleared so no values from an earlier file stay behind.
    if (!tag.startsWith("TAG")) {
        FTitle.clear();
        FArtist.clear();
        FAlbum.clear();
        FComment.clear();
        FYear.clear();
        FGenreID = DefaultGenreID;
        Fail(NoTag);
        return;
    }
    FValid = true;
    FTitle = FieldText(tag, TitleAt, TextLength);
    FArtist = FieldText(tag, ArtistAt, TextLength);
    FAlbum = FieldText(tag, AlbumAt, TextLength);
    FComment = FieldText(tag, CommentAt, TextLength);
    FYear = FieldText(tag, YearAt, YearLength);
    const uint8_t genre = uint8_t(tag[GenreAt]);
    FGenreID = genre < FGenres.size() ? genre : DefaultGenreID;
    FGenre = FGenres.at(FGenreID);
    // onChangeFile fires only after a tag was read in full.
    if (onChangeFile)
        onChangeFile(this);
}

void TMP3Info::Save()
{
    // Assumed saved until a step below fails; every failure path clears it.
    FSaved = true;
    if (!IsFile(FFilename)) {
        FValid = false;
        FSaved = false;
        Fail(SaveMissingFile);
        return;
    }
    // Filled with spaces, so any byte a field does not use reads back as padding.
    QByteArray block(TagSize, ' ');
    const auto put = [&](qsizetype at, const QString& text, qsizetype length) {
        const QByteArray bytes = FieldBytes(text, length);
        block.replace(at, bytes.size(), bytes);
    };
    block.replace(0, 3, "TAG");
    put(TitleAt, FTitle, TextLength);
    put(ArtistAt, FArtist, TextLength);
    put(AlbumAt, FAlbum, TextLength);
    put(CommentAt, FComment, TextLength);
    put(YearAt, FYear, YearLength);
    block[GenreAt] = char(FGenreID);

    // A read-only file is given the owner's write permission first; only if that fails is the save
    // refused.
    if (!MakeWritable()) {
        FSaved = false;
        Fail(SaveReadOnly);
        return;
    }
    QFile file(FFilename);
    // Unbuffered, so a write that fails does so here, while the length can still be restored.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        FSaved = false;
        return;
    }
    const qint64 size = file.size();
    // Replace only what is a tag on disk right now, whatever was read before.
    const bool overwrite = (FValid || FAppended) && LastBlock(file).startsWith("TAG");
    // For example, a 4,000,000-byte file with a tag is written at 3,999,872; without one, at
    // 4,000,000.
    const qint64 at = overwrite ? size - TagSize : size;
    bool ok = file.seek(at) && file.write(block) == TagSize;
    if (!ok && !overwrite)
        file.resize(size); // no half tag left behind
    file.close();
    // Errors raised while closing also count as a failed save.
    ok = ok && file.error() == QFileDevice::NoError;
    FSaved = ok;
    // Marks the new tag so the next Save overwrites it instead of appending a second one.
    if (ok && !overwrite)
        FAppended = true;
}

void TMP3Info::RemoveID3()
{
    if (!IsFile(FFilename)) {
        Fail(MissingFile);
        return;
    }
    // Removal needs a tag read by ReadTag; a tag appended by Save alone does not set FValid.
    if (!FValid) {
        Fail(Untagged);
        return;
    }
    if (!MakeWritable()) {
        Fail(RemoveReadOnly);
        return;
    }
    QFile file(FFilename);
    if (!file.open(QIODevice::ReadWrite)) {
        Fail(CannotOpen);
        return;
    }
    const qint64 size = file.size();
    if (size < TagSize)
        throw EInOutError(u"%1 is too short to hold a tag"_s.arg(FFilename));
    // The file may have changed since it was read: never cut off anything but a tag.
    if (!LastBlock(file).startsWith("TAG")) {
        // The file no longer ends in a tag, so the state is brought into line with the file.
        FValid = false;
        FAppended = false;
        Fail(Untagged);
        return;
    }
    // Cutting exactly 128 bytes leaves the audio unchanged.
    if (!file.resize(size - TagSize))
        RaiseInOut(u"Cannot cut the tag off"_s, file);
    file.close();
    if (file.error() != QFileDevice::NoError)
        RaiseInOut(u"Cannot close"_s, file);
    // Afterwards the file has no tag, so a later Save appends a new one.
    FValid = false;
    FAppended = false;
}

void TMP3Info::Fail(const QString& message)
{
    // The message is stored before the callback runs, so onError can read FError.
    FError = message;
    if (onError)
        onError(this);
}

void TMP3Info::Changed()
{
    if (onChange)
        onChange(this);
}

bool TMP3Info::MakeWritable() const
{
    // Only the owner's write bit is looked at or changed, not group or other permissions.
    const QFileDevice::Permissions permissions = QFile::permissions(FFilename);
    if (permissions & QFileDevice::WriteOwner)
        return true;
    QFile::setPermissions(FFilename, permissions | QFileDevice::WriteOwner);
    // Permissions are read again, because setting them can fail without any other sign.
    return QFile::permissions(FFilename) & QFileDevice::WriteOwner;
}
