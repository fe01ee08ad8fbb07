/*
 * Turns a CUE sheet or a cdrdao TOC file into a TSheet: the files it names, its tracks with their
 * CD-Text and ISRC, and an ordered list of pieces, each a stretch of one file or of silence. The
 * CUE parser is fed one line at a time and needs Finish() after the last line. The TOC parser
 * tokenizes the whole text first and then walks the tokens. Both fill the caller's sheet in place
 * and stop at the first problem by throwing TRefusal, which Run turns into an error naming the
 * sheet and the line. Sheet text is read as UTF-8 or UTF-16 after a byte-order mark, else as UTF-8
 * when valid, else as Windows-1252.
 */
#include "platform/cdrip/ImageSheet.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <map>

namespace cdrip {

namespace {

// Track numbers run from 1 to this, as on a CD; the TOC parser refuses a hundredth TRACK and the
// CUE parser any number above it.
constexpr int MaxTracks = 99;
// Bytes in one raw audio sector: 588 stereo samples of two 16-bit channels. The TOC parser uses it
// as every audio track's sector size.
constexpr int64_t AudioSectorBytes = 2352;

// What cannot be read exactly, and on which line of the sheet (0: the sheet as a whole).
struct TRefusal
{
    // Line of the sheet to name in the message; Run leaves the line out when it is 0.
    int Line;
    QString Reason;
};

// Throwing unwinds out of any depth of parsing straight to Run. The sheet keeps whatever was added
// before the throw.
[[noreturn]] void Refuse(int line, const QString& reason)
{
    throw TRefusal{line, reason};
}

// Windows-1252's characters for the bytes 0x80 to 0x9F; the rest of it is ISO-8859-1. The five
// bytes it leaves undefined are taken as ISO-8859-1 too.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte becomes one UTF-16 unit: bytes 0x80 to 0x9F are looked up in Cp1252High at b - 0x80,
// so 0x85 takes entry 5; every other byte keeps its own value, so 0x41 stays U+0041.
QString FromCp1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const uchar b = uchar(c);
        text += QChar(b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

// The reverse of FromCp1252, used to rebuild a legacy sheet's file name in its own bytes. Units
// below 0x80 and from 0xA0 to 0xFF are written as they are; a unit found at index i of Cp1252High
// becomes byte 0x80 + i; anything else becomes '?'.
QByteArray ToCp1252(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char16_t* high = std::find(std::begin(Cp1252High), std::end(Cp1252High), u);
        if (u < 0x80 || (u >= 0xA0 && u < 0x100))
            bytes += char(u);
        else if (high != std::end(Cp1252High))
            bytes += char(0x80 + (high - std::begin(Cp1252High)));
        else
            bytes += '?';
    }
    return bytes;
}

// A stateless decoder reports an error for any malformed or truncated sequence, so a buffer that
// ends partway through a character counts as invalid.
bool ValidUtf8(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    return !utf8.hasError();
}

// A file as messages name it: as the sheet writes it, but for a full path only its last part;
// the sheet's line tells the rest.
QString ShownName(const QString& written)
{
    // "/music/disc.wav" shows as "disc.wav", while a relative "sub/disc.wav" stays whole. A
    // written name ending in '/' gives an empty result, which the callers refuse as a folder.
    return written.startsWith(u'/') ? written.mid(written.lastIndexOf(u'/') + 1) : written;
}

QString TrackName(int number)
{
    // The "track N" wording shared by every message about a track.
    return QStringLiteral("track %1").arg(number);
}

// "mm:ss:ff" in sectors; -1 when it is not one.
int64_t ParseMsf(const QByteArray& text)
{
    // Each of the three parts must be one to three digits, checked digit by digit because
    // toLongLong would also take a sign or blanks. Seconds must be below 60 and frames below 75.
    // For example "01:02:03" gives (1 * 60 + 2) * 75 + 3 = 4653 sectors, while "1:2" or "00:60:00"
    // give -1.
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 3)
        return -1;
    int64_t value[3];
    for (int i = 0; i < 3; ++i) {
        if (parts[i].isEmpty() || parts[i].size() > 3)
            return -1;
        bool ok = false;
        value[i] = parts[i].toLongLong(&ok);
        if (!ok || value[i] < 0 || !std::all_of(parts[i].begin(), parts[i].end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return -1;
    }
    if (value[1] >= 60 || value[2] >= 75)
        return -1;
    return (value[0] * 60 + value[1]) * 75 + value[2];
}

std::string ResolvePath(const std::string& folder, const QString& name)
{
    // The name goes through QFile::encodeName into the platform's file-name bytes. An absolute
    // name is kept; any other name has `folder` put in front as it stands, so `folder` must
    // already end with a separator.
    const std::string bytes = QFile::encodeName(name).toStdString();
    return !bytes.empty() && bytes[0] == '/' ? bytes : folder + bytes;
}

// The sector size and kind of a CUE sheet's track mode; 0 for one that is not known.
int CueModeBytes(const QByteArray& mode, bool& audio)
{
    // Matched case-insensitively. `audio` is set only on a match, and only the AUDIO mode sets it
    // true, so "MODE1/2352" gives 2352 with `audio` false. An unknown mode returns 0 and leaves
    // `audio` as the caller set it.
    static const std::pair<const char*, int> modes[] = {
        {"AUDIO", 2352},      {"MODE1/2048", 2048}, {"MODE1/2352", 2352},
        {"MODE2/2048", 2048}, {"MODE2/2324", 2324}, {"MODE2/2336", 2336},
        {"MODE2/2352", 2352}, {"CDI/2336", 2336},   {"CDI/2352", 2352}};
    for (const auto& [name, bytes] : modes) {
        if (mode.compare(name, Qt::CaseInsensitive) == 0) {
            audio = bytes == 2352 && mode.compare("AUDIO", Qt::CaseInsensitive) == 0;
            return bytes;
        }
    }
    return 0;
}

// Adds a file to the sheet, or finds it when named before the same way.
int AddFile(TSheet& sheet, TSheetFile file)
{
    // Files match only on both resolved path and type: the same path named once as BINARY and once
    // as MOTOROLA gives two entries. The returned index is what pieces and UseFileFor refer to.
    for (size_t i = 0; i < sheet.Files.size(); ++i) {
        TSheetFile& f = sheet.Files[i];
        if (f.Path == file.Path && f.Type == file.Type)
            return int(i);
    }
    sheet.Files.push_back(std::move(file));
    return int(sheet.Files.size()) - 1;
}

// Every raw file holds sectors of one size: its positions could not be told apart otherwise.
void UseFileFor(TSheet& sheet, int file, int sectorBytes, bool data, int line)
{
    // Decoded files (WAVE, AIFF, FLAC) keep no sector size and may not hold a data track. A raw
    // file takes its sector size from its first use, and any later use with another size is
    // refused. Data stays set once any data track has used the file.
    TSheetFile& f = sheet.Files[size_t(file)];
    if (f.Type == TSheetFileType::Decoded) {
        if (data)
            Refuse(line, QStringLiteral("a data track cannot be in the audio file %1").arg(f.Name));
        return;
    }
    if (f.SectorBytes != 0 && f.SectorBytes != sectorBytes)
        Refuse(line, QStringLiteral("%1 would hold sectors of %2 and of %3 bytes; each file "
                                    "must hold sectors of one size")
                         .arg(f.Name)
                         .arg(f.SectorBytes)
                         .arg(sectorBytes));
    f.SectorBytes = sectorBytes;
    f.Data = f.Data || data;
}

// ---- CUE sheets

class TCueParser
{
public:
    // `folder` is put in front of relative file names. `legacy` says the sheet's bytes were read
    // as Windows-1252, so each file also gets a LegacyPath spelled in those bytes.
    TCueParser(TSheet& sheet, const std::string& folder, bool legacy)
        : S(sheet), FFolder(folder), FLegacy(legacy)
    {
    }

    void Line(int line, const QString& text)
    {
        // Kept so every refusal and every piece can name the line that caused it.
        FLine = line;
        QList<QByteArray> words;
        QList<bool> quoted;
        Split(text, words, quoted);
        if (words.isEmpty())
            return;
        // Keywords are matched without regard to case. The first entry of `quoted` is dropped as
        // well, so `quoted[i]` still describes `words[i]`.
        const QByteArray keyword = words.takeFirst().toUpper();
        quoted.removeFirst();
        if (keyword == "FILE")
            File(words, quoted);
        else if (keyword == "TRACK")
            Track(words);
        else if (keyword == "INDEX")
            Index(words);
        else if (keyword == "PREGAP")
            Pregap(words);
        else if (keyword == "POSTGAP")
            Postgap(words);
        else if (keyword == "REM")
            Rem(words);
        else if (keyword == "TITLE" || keyword == "PERFORMER")
            Text(keyword, text);
        else if (keyword == "CATALOG" && !words.isEmpty())
            S.Catalog = words[0];
        else if (keyword == "ISRC" && !words.isEmpty() && Current() != nullptr)
            Current()->Isrc = words[0];
        // Anything else (FLAGS, SONGWRITER, CDTEXTFILE, ...) says nothing of the audio.
    }

    // Must follow the last Line() call. It checks the last track for an INDEX 01, gives the rest
    // of the last file to a track, and adds the last track's POSTGAP as trailing silence.
    void Finish()
    {
        if (S.Tracks.empty())
            Refuse(0, QStringLiteral("it lists no tracks"));
        CheckIndexOne();
        if (FFile >= 0)
            RestOfFile();
        if (FPostgap > 0)
            Silence(FPostgap);
    }

private:
    // The track being read: the last one pushed, or null before the first TRACK line.
    TSheetTrack* Current() { return S.Tracks.empty() ? nullptr : &S.Tracks.back(); }

    // Words of a line; a quoted word may hold blanks, an unclosed quote runs to the line's end.
    static void Split(const QString& text, QList<QByteArray>& words, QList<bool>& quoted)
    {
        // Splitting is done on the UTF-8 bytes, so words are byte arrays. For example, `FILE "my
        // disc.wav" WAVE` gives FILE, my disc.wav and WAVE, with only the middle word marked as
        // quoted. An unclosed quote takes the rest of the line, and the index then passes the end,
        // which ends the loop.
        const QByteArray line = text.toUtf8();
        int i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i >= line.size())
                break;
            if (line[i] == '"') {
                const int close = line.indexOf('"', i + 1);
                const int end = close < 0 ? int(line.size()) : close;
                words << line.mid(i + 1, end - i - 1);
                quoted << true;
                i = end + 1;
            } else {
                int end = i;
                while (end < line.size() && line[end] != ' ' && line[end] != '\t')
                    ++end;
                words << line.mid(i, end - i);
                quoted << false;
                i = end;
            }
        }
    }

    int64_t Msf(const QList<QByteArray>& words, int at, const char* what)
    {
        // A missing word counts the same as a malformed time. The result is turned from sectors
        // into frames, the unit every piece is measured in.
        const int64_t sectors = at < words.size() ? ParseMsf(words[at]) : -1;
        if (sectors < 0)
            Refuse(FLine, QStringLiteral("%1 needs a time as mm:ss:ff (frames 0 to 74)")
                              .arg(QLatin1StringView(what)));
        return sectors * FramesPerImageSector;
    }

    // The file from where it was laid out so far to `to`, as part of track `track` (an index
    // of S.Tracks).
    void Piece(int64_t to, size_t track)
    {
        // Nothing is added when `to` equals FPos. A later position gives a piece of FFile covering
        // [FPos, to) with the track's audio flag; its fourth value, the byte offset, is 0 because
        // CUE sheets have none.
        if (to > FPos) {
            Use(track);
            S.Pieces.push_back({FFile, FPos, to - FPos, 0, S.Tracks[track].Audio, false, FLine});
            FPos = to;
        }
    }
    // The file's end belongs to the last track with an index in it so far.
    void RestOfFile()
    {
        // While the current track is still waiting for its first index, and there is a track
        // before it, the rest of the file belongs to that earlier track. For example, after TRACK
        // 02 and before any INDEX of it, a new FILE line ends the old file inside track 1. A
        // length of -1 means the piece runs to the file's end.
        const size_t track = S.Tracks.size() - (FFirstIndex && S.Tracks.size() > 1 ? 2 : 1);
        Use(track);
        S.Pieces.push_back({FFile, FPos, -1, 0, S.Tracks[track].Audio, false, FLine});
    }
    void Use(size_t track)
    {
        // Records the track's sector size on the current file and whether a data track is in it.
        // The size is read from FModeBytes, which holds one entry per track, in step with
        // S.Tracks.
        UseFileFor(S, FFile, FModeBytes[track], !S.Tracks[track].Audio, FLine);
    }
    // A silence piece has file -1, counts as audio, and carries FLine like every other piece.
    void Silence(int64_t frames) { S.Pieces.push_back({-1, 0, frames, 0, true, false, FLine}); }

    void CheckIndexOne()
    {
        // Applies to the track being read, so it runs whenever that track is about to be left
        // behind: at the next TRACK and in Finish.
        if (Current() != nullptr && !FIndexOne)
            Refuse(Current()->Line,
                   QStringLiteral("%1 has no INDEX 01").arg(TrackName(Current()->Number)));
    }

    void File(QList<QByteArray> words, QList<bool> quoted)
    {
        // Taken by value because the type word is removed from the list.
        if (words.isEmpty())
            Refuse(FLine, QStringLiteral("FILE names no file"));
        // With a single word the type stays empty, which is refused below as an unknown type.
        QByteArray type = words.size() > 1 ? words.takeLast().toUpper() : QByteArray();
        // An unquoted name may hold blanks.
        const QString name = QString::fromUtf8(quoted[0] ? words[0] : words.join(' '));
        if (name.isEmpty())
            Refuse(FLine, QStringLiteral("FILE names no file"));
        TSheetFile file;
        file.Name = ShownName(name);
        // A name ending in '/' would leave nothing after the last '/', so it is taken as a folder.
        if (file.Name.isEmpty() || name.endsWith(u'/'))
            Refuse(FLine, QStringLiteral("FILE names a folder, not a file: %1").arg(name));
        file.Path = ResolvePath(FFolder, name);
        if (FLegacy) {
            const std::string own = ToCp1252(name).toStdString();
            // The name is non-empty here, so own[0] exists.
            file.LegacyPath = own[0] == '/' ? own : FFolder + own;
        }
        file.Line = FLine;
        if (type == "BINARY")
            file.Type = TSheetFileType::RawLittle;
        else if (type == "MOTOROLA")
            file.Type = TSheetFileType::RawBig;
        else if (type == "WAVE" || type == "AIFF" || type == "FLAC")
            file.Type = TSheetFileType::Decoded;
        else if (type == "MP3")
            Refuse(FLine, QStringLiteral("%1 is MP3, which does not decode to the disc's exact "
                                         "samples")
                              .arg(name));
        else
            Refuse(FLine, QStringLiteral("FILE %1 has the type \"%2\"; BINARY, MOTOROLA, "
                                         "WAVE, AIFF and FLAC can be read")
                              .arg(name, QString::fromUtf8(type)));
        // A new FILE ends the previous one: its remaining frames go to a track. A FILE line that
        // comes before any TRACK following another FILE is refused, because the earlier file would
        // then belong to no track.
        if (FFile >= 0 && !S.Tracks.empty())
            RestOfFile();
        else if (FFile >= 0)
            Refuse(FLine, QStringLiteral("%1 holds no track").arg(S.Files[size_t(FFile)].Name));
        FFile = AddFile(S, std::move(file));
        // Index times in a CUE sheet count from the start of their own file, so the position
        // starts again at 0.
        FPos = 0;
    }

    void Track(const QList<QByteArray>& words)
    {
        // Tracks must come after a FILE, which the pieces they lay out are cut from.
        if (FFile < 0)
            Refuse(FLine, QStringLiteral("TRACK comes before any FILE line"));
        if (words.size() < 2)
            Refuse(FLine, QStringLiteral("TRACK needs a number and a mode"));
        bool ok = false;
        const int number = words[0].toInt(&ok);
        if (!ok || number < 1 || number > MaxTracks)
            Refuse(FLine, QStringLiteral("TRACK %1: a track number is 1 to 99")
                              .arg(QString::fromUtf8(words[0])));
        // The track before must have its INDEX 01 before another track begins.
        CheckIndexOne();
        // Numbers must rise by one; only the first track may start at any number from 1 to 99.
        if (Current() != nullptr && number != Current()->Number + 1)
            Refuse(FLine, QStringLiteral("TRACK %1 follows %2")
                              .arg(number)
                              .arg(TrackName(Current()->Number)));
        bool audio = false;
        const int bytes = CueModeBytes(words[1], audio);
        if (bytes == 0)
            Refuse(FLine, QStringLiteral("%1 has the mode %2, which cannot be read")
                              .arg(TrackName(number), QString::fromUtf8(words[1])));
        // Kept apart from TSheetTrack, indexed like S.Tracks, for Use() to record the sector size
        // on the file.
        FModeBytes.push_back(bytes);
        TSheetTrack track;
        track.Number = number;
        track.Audio = audio;
        // A REM SESSION above the first track starts nothing, since there is no earlier session to
        // leave a gap after.
        track.NewSession = FNextSession && !S.Tracks.empty();
        track.Line = FLine;
        FNextSession = false;
        S.Tracks.push_back(track);
        // The new track has not yet reached any index, so the next INDEX will close the previous
        // track's stretch of the file, and any PREGAP seen before it belongs to this track.
        FIndexOne = false;
        FFirstIndex = true;
        FPregap = 0;
    }

    void Index(const QList<QByteArray>& words)
    {
        // Lays out the file up to this index. Only INDEX 00 and 01 cut the file into pieces;
        // higher indexes are checked for order and then ignored.
        TSheetTrack* t = Current();
        if (t == nullptr)
            Refuse(FLine, QStringLiteral("INDEX comes before any TRACK"));
        bool ok = false;
        const int number = words.isEmpty() ? -1 : words[0].toInt(&ok);
        if (!ok || number < 0 || number > 99)
            Refuse(FLine, QStringLiteral("INDEX needs a number 00 to 99 and a time"));
        const int64_t at = Msf(words, 1, "INDEX");
        // Indexes may not go backwards within a file. Two indexes at the same time are allowed.
        if (at < FPos)
            Refuse(FLine, QStringLiteral("INDEX %1 of %2 lies before the index above it")
                              .arg(number, 2, 10, QLatin1Char('0'))
                              .arg(TrackName(t->Number)));
        if (number == 0 && FIndexOne)
            Refuse(FLine, QStringLiteral("INDEX 00 of %1 comes after its INDEX 01")
                              .arg(TrackName(t->Number)));
        if (number == 1 && FIndexOne)
            Refuse(FLine, QStringLiteral("%1 has a second INDEX 01").arg(TrackName(t->Number)));
        if (number > 1 && !FIndexOne)
            Refuse(FLine, QStringLiteral("INDEX %1 of %2 comes before its INDEX 01")
                              .arg(number, 2, 10, QLatin1Char('0'))
                              .arg(TrackName(t->Number)));
        if (number > 1)
            return;
        // The index into S.Tracks of the current track, passed to Piece as its owner.
        const size_t current = S.Tracks.size() - 1;
        if (FFirstIndex) {
            // What lies before a track's first index is the track before it, then its post-gap.
            // Before the first track's, it is the lead-in's pre-gap or a hidden track.
            Piece(at, current > 0 ? current - 1 : 0);
            if (FPostgap > 0)
                Silence(FPostgap);
            FPostgap = 0;
            FFirstIndex = false;
        }
        // After the first index this piece is usually empty, since FPos already equals `at`. It
        // matters for INDEX 01 after INDEX 00: the stretch between them is the track's own
        // pre-gap, read from the file.
        Piece(at, current);
        // INDEX 00 only marks where the pre-gap begins, so the session gap, the PREGAP silence and
        // StartPiece all wait for INDEX 01.
        if (number == 0)
            return;
        // The first track of a later session starts after the gap between the sessions, which
        // stands for its pre-gap.
        if (t->NewSession)
            S.Pieces.push_back(
                {-1, 0, ImageSessionGapSectors * FramesPerImageSector, 0, false, true, FLine});
        else if (FPregap > 0)
            Silence(FPregap);
        // The track's INDEX 01 begins at the next piece to be added. It is recorded after any gap
        // or PREGAP silence, so that silence stays before the index.
        t->StartPiece = S.Pieces.size();
        FIndexOne = true;
    }

    void Pregap(const QList<QByteArray>& words)
    {
        // FFirstIndex is false once any index of the track has been read, so PREGAP after INDEX 00
        // is refused too.
        if (Current() == nullptr || FIndexOne || !FFirstIndex)
            Refuse(FLine, QStringLiteral("PREGAP belongs between a TRACK and its first INDEX"));
        // Stored in frames and laid out as silence just before the track's INDEX 01.
        FPregap = Msf(words, 0, "PREGAP");
    }

    void Postgap(const QList<QByteArray>& words)
    {
        if (Current() == nullptr || !FIndexOne)
            Refuse(FLine, QStringLiteral("POSTGAP belongs after a track's INDEX 01"));
        // Stored until the next track's first index, or Finish, lays it out as silence after the
        // rest of this track.
        FPostgap = Msf(words, 0, "POSTGAP");
    }

    void Rem(const QList<QByteArray>& words)
    {
        // Other REM lines are comments and are ignored. For REM SESSION, only numbers above 1
        // matter: the next TRACK is then marked as starting a new session.
        if (words.size() < 2 || words[0].toUpper() != "SESSION")
            return;
        bool ok = false;
        const int session = words[1].toInt(&ok);
        if (!ok || session < 1)
            Refuse(FLine, QStringLiteral("REM SESSION needs a session number"));
        if (session > 1)
            FNextSession = true;
    }

    void Text(const QByteArray& keyword, const QString& line)
    {
        // The value is the rest of the line, in quotes or not.
        QString value = line.trimmed().mid(keyword.size()).trimmed();
        if (value.startsWith(u'"')) {
            const qsizetype close = value.indexOf(u'"', 1);
            value = value.mid(1, close < 0 ? -1 : close - 1);
        }
        TSheetTrack* t = Current();
        // Before the first TRACK the text belongs to the disc; after it, to the track being read.
        // A later line of the same kind replaces an earlier one.
        QString& target = keyword == "TITLE" ? (t != nullptr ? t->Title : S.Title)
                                             : (t != nullptr ? t->Performer : S.Performer);
        target = value;
    }

    TSheet& S;
    std::string FFolder;
    // Such a sheet also gets LegacyPath for each file, spelled in Windows-1252 bytes.
    bool FLegacy; // the sheet is in Windows-1252
    int FLine = 0;
    // Index into S.Files of the file being laid out; -1 before the first FILE line.
    int FFile = -1;
    int64_t FPos = 0;            // frames of the file already laid out
    std::vector<int> FModeBytes; // each track's sector size
    // Whether the current track has had its INDEX 01.
    bool FIndexOne = false;
    // True until the current track's first INDEX, of either number, has been read.
    bool FFirstIndex = true;
    // Set by REM SESSION above 1 and used up by the next TRACK.
    bool FNextSession = false;
    // The current track's PREGAP, in frames, to be laid out as silence before its INDEX 01.
    int64_t FPregap = 0;
    int64_t FPostgap = 0; // of the track before, due at the next track's first index
};

// ---- cdrdao TOC files

struct TToken
{
    // End is what Peek and Next give past the last token, so parsing loops stop on it.
    enum TKind
    {
        Word,
        String,
        Symbol,
        End
    } Kind = End;
    // The raw bytes. For strings, escapes have been resolved and the quotes removed.
    QByteArray Text;
    // Line of the token's first character, used in refusals.
    int Line = 0;
};

class TTocParser
{
public:
    // Tokenizing runs here, so an unclosed string is refused from inside the constructor. That is
    // why the constructor is called inside Run.
    TTocParser(TSheet& sheet, const std::string& folder, const QByteArray& bytes)
        : S(sheet), FFolder(folder)
    {
        Tokenize(bytes);
    }

    void Parse()
    {
        // Only the last disc-level CD_TEXT counts; it is copied into the sheet once every track
        // has been read.
        TTextBlocks discText;
        while (Peek().Kind != TToken::End) {
            const TToken t = Next();
            const QByteArray word = t.Text.toUpper();
            if (t.Kind != TToken::Word)
                Refuse(t.Line, QStringLiteral("unexpected \"%1\"").arg(Shown(t)));
            // The disc type words say nothing about how the audio is read and are skipped.
            if (word == "CD_DA" || word == "CD_ROM" || word == "CD_ROM_XA" || word == "CD_I")
                continue;
            if (word == "CATALOG")
                S.Catalog = Expect(TToken::String, "CATALOG").Text;
            else if (word == "CD_TEXT")
                discText = CdText();
            else if (word == "TRACK")
                Track(t.Line);
            else
                Refuse(t.Line, QStringLiteral("unexpected \"%1\"").arg(Shown(t)));
        }
        if (S.Tracks.empty())
            Refuse(0, QStringLiteral("it lists no tracks"));
        // Title and performer are set last, so they stay empty when the file has no disc-level
        // CD_TEXT.
        S.Title = discText.Title;
        S.Performer = discText.Performer;
    }

private:
    struct TTextBlocks
    {
        QString Title, Performer;
    };

    void Tokenize(const QByteArray& bytes)
    {
        // Line numbers start at 1 and also count newlines inside strings, so each token carries
        // the line where it starts.
        int line = 1;
        int i = 0;
        const int n = int(bytes.size());
        while (i < n) {
            const char c = bytes[i];
            if (c == '\n') {
                ++line;
                ++i;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i;
            } else if (c == '/' && i + 1 < n && bytes[i + 1] == '/') {
                while (i < n && bytes[i] != '\n')
                    ++i;
            } else if (c == '"') {
                TToken t{TToken::String, {}, line};
                ++i;
                while (i < n && bytes[i] != '"') {
                    if (bytes[i] == '\n')
                        ++line;
                    // A backslash followed by one to three octal digits gives one byte, so "\101"
                    // gives 'A'. Any other escaped character, a quote included, is kept without
                    // its backslash and does not close the string.
                    if (bytes[i] == '\\' && i + 1 < n) {
                        ++i;
                        if (bytes[i] >= '0' && bytes[i] <= '7') {
                            int value = 0, digits = 0;
                            while (digits < 3 && i < n && bytes[i] >= '0' && bytes[i] <= '7') {
                                value = value * 8 + (bytes[i] - '0');
                                ++i;
                                ++digits;
                            }
                            t.Text += char(value & 0xFF);
                            continue;
                        }
                    }
                    t.Text += bytes[i];
                    ++i;
                }
                // Reaching the end inside a string is refused at the line where the string opened.
                if (i >= n)
                    Refuse(t.Line, QStringLiteral("a quoted text is not closed"));
                ++i;
                FTokens.push_back(t);
            } else if (c == '{' || c == '}' || c == ':' || c == ',') {
                FTokens.push_back({TToken::Symbol, QByteArray(1, c), line});
                ++i;
            } else {
                TToken t{TToken::Word, {}, line};
                // A word runs up to a blank, a quote or one of the four symbols, so "2:00:00"
                // gives three words with two ':' symbols between them.
                while (i < n && !QByteArray(" \t\r\n\f\v\"{}:,").contains(bytes[i]))
                    t.Text += bytes[i++];
                FTokens.push_back(t);
            }
        }
        // The last line number, used for refusals that hit the end of the file.
        FEndLine = line;
    }

    const TToken& Peek() const
    {
        static const TToken end;
        return FAt < FTokens.size() ? FTokens[FAt] : end;
    }
    TToken Next()
    {
        if (FAt < FTokens.size())
            return FTokens[FAt++];
        return {TToken::End, {}, FEndLine};
    }
    bool PeekWord(const char* word) const
    {
        return Peek().Kind == TToken::Word && Peek().Text.compare(word, Qt::CaseInsensitive) == 0;
    }
    bool PeekSymbol(char c) const { return Peek().Kind == TToken::Symbol && Peek().Text[0] == c; }
    static QString Shown(const TToken& t)
    {
        return t.Kind == TToken::End ? QStringLiteral("end of file") : QString::fromUtf8(t.Text);
    }
    // Reads one token and refuses it unless it is of `kind`. `after` names what it was expected to
    // follow.
    TToken Expect(TToken::TKind kind, const char* after)
    {
        TToken t = Next();
        if (t.Kind != kind)
            Refuse(
                t.Line,
                QStringLiteral("%1 is followed by \"%2\"").arg(QLatin1StringView(after), Shown(t)));
        return t;
    }
    void ExpectSymbol(char c, const char* after)
    {
        const TToken t = Next();
        if (t.Kind != TToken::Symbol || t.Text[0] != c)
            Refuse(t.Line, QStringLiteral("%1 needs \"%2\" where \"%3\" is")
                               .arg(QLatin1StringView(after), QChar::fromLatin1(c), Shown(t)));
    }

    // A length or position: "mm:ss:ff" (sectors) or a plain count of samples. -1 when there is
    // none here.
    int64_t Length(bool required, const char* what)
    {
        const TToken& t = Peek();
        // Only a word starting with a digit counts as a length, so for an optional length the next
        // keyword is left unread.
        if (t.Kind == TToken::Word && !t.Text.isEmpty() && t.Text[0] >= '0' && t.Text[0] <= '9') {
            const TToken first = Next();
            if (PeekSymbol(':')) {
                Next();
                const TToken ss = Expect(TToken::Word, what);
                ExpectSymbol(':', what);
                const TToken ff = Expect(TToken::Word, what);
                // The tokenizer split the time at its colons, so the three words are joined back
                // together for ParseMsf. For example "2:00:00" gives 9000 sectors, which are then
                // turned into frames.
                const int64_t sectors = ParseMsf(first.Text + ':' + ss.Text + ':' + ff.Text);
                if (sectors < 0)
                    Refuse(first.Line, QStringLiteral("%1 has a time that is not mm:ss:ff "
                                                      "(frames 0 to 74)")
                                           .arg(QLatin1StringView(what)));
                return sectors * FramesPerImageSector;
            }
            bool ok = false;
            // A plain number is already in frames, one per sample, and is capped at 2^40 samples.
            const int64_t samples = first.Text.toLongLong(&ok);
            if (!ok || samples < 0 || samples > int64_t(1) << 40)
                Refuse(first.Line, QStringLiteral("%1 has the length \"%2\"")
                                       .arg(QLatin1StringView(what), Shown(first)));
            return samples;
        }
        if (required)
            Refuse(t.Line, QStringLiteral("%1 needs a length").arg(QLatin1StringView(what)));
        return -1;
    }

    // CD_TEXT { LANGUAGE_MAP { n : code ... } LANGUAGE n { ITEM value ... } ... }: the text of
    // the English block when the map names one, else of the first block.
    TTextBlocks CdText()
    {
        ExpectSymbol('{', "CD_TEXT");
        std::map<int, TTextBlocks> blocks;
        // The number of the block the map gives as English, by the code EN or 9; -1 when there is
        // none.
        int english = -1;
        while (!PeekSymbol('}')) {
            const TToken t = Next();
            if (t.Kind == TToken::Word && t.Text.toUpper() == "LANGUAGE_MAP") {
                ExpectSymbol('{', "LANGUAGE_MAP");
                while (!PeekSymbol('}')) {
                    const TToken block = Expect(TToken::Word, "LANGUAGE_MAP");
                    ExpectSymbol(':', "LANGUAGE_MAP");
                    const TToken code = Expect(TToken::Word, "LANGUAGE_MAP");
                    if (code.Text.toUpper() == "EN" || code.Text == "9")
                        english = block.Text.toInt();
                    // Commas between map entries are optional.
                    if (PeekSymbol(','))
                        Next();
                }
                Next();
            } else if (t.Kind == TToken::Word && t.Text.toUpper() == "LANGUAGE") {
                // Blocks are keyed by their number. A block named twice reuses the same entry, and
                // its later items overwrite the earlier ones.
                const int block = Expect(TToken::Word, "LANGUAGE").Text.toInt();
                TTextBlocks& text = blocks[block];
                ExpectSymbol('{', "LANGUAGE");
                while (!PeekSymbol('}')) {
                    const TToken item = Expect(TToken::Word, "LANGUAGE");
                    const QByteArray key = item.Text.toUpper();
                    // An item followed by '{' holds binary data and is skipped whole.
                    if (PeekSymbol('{')) {
                        SkipBinary();
                        continue;
                    }
                    // Every text item is read, but only TITLE and PERFORMER are kept, trimmed.
                    const QString value =
                        DecodeSheetText(Expect(TToken::String, item.Text.constData()).Text);
                    if (key == "TITLE")
                        text.Title = value.trimmed();
                    else if (key == "PERFORMER")
                        text.Performer = value.trimmed();
                }
                Next();
            } else {
                // An End token lands here too, so a CD_TEXT block that is not closed is refused.
                Refuse(t.Line, QStringLiteral("CD_TEXT holds \"%1\"").arg(Shown(t)));
            }
        }
        // Consumes the closing '}' of CD_TEXT.
        Next();
        if (blocks.empty())
            return {};
        const auto it = blocks.find(english);
        // With no English block, std::map's order gives the block with the lowest number.
        return it != blocks.end() ? it->second : blocks.begin()->second;
    }

    void SkipBinary()
    {
        ExpectSymbol('{', "CD_TEXT");
        while (!PeekSymbol('}')) {
            // Each token up to the matching '}' is discarded. Nested braces are not counted, so
            // the first '}' ends the block.
            if (Next().Kind == TToken::End)
                Refuse(FEndLine, QStringLiteral("a CD_TEXT block is not closed"));
        }
        Next();
    }

    static int DataModeBytes(const QByteArray& mode)
    {
        // Sector sizes of the data modes a TOC track may name; an unknown mode gives 0.
        static const std::pair<const char*, int> modes[] = {
            {"MODE1", 2048},       {"MODE1_RAW", 2352},   {"MODE2", 2336},
            {"MODE2_FORM1", 2048}, {"MODE2_FORM2", 2324}, {"MODE2_FORM_MIX", 2336},
            {"MODE2_RAW", 2352},   {"MODE0", 2336}};
        for (const auto& [name, bytes] : modes)
            if (mode.compare(name, Qt::CaseInsensitive) == 0)
                return bytes;
        return 0;
    }

    int FileOf(const TToken& name, TSheetFileType type, int sectorBytes, bool data)
    {
        TSheetFile file;
        const QString written = DecodeSheetText(name.Text);
        if (written.isEmpty())
            Refuse(name.Line, QStringLiteral("a file with no name"));
        file.Name = ShownName(written);
        if (file.Name.isEmpty() || written.endsWith(u'/'))
            Refuse(name.Line, QStringLiteral("a folder, not a file: %1").arg(written));
        file.Path = ResolvePath(FFolder, written);
        // When the name's bytes are not valid UTF-8, the raw bytes are also kept as LegacyPath.
        // The decoded name is non-empty here, so own[0] exists.
        if (!ValidUtf8(name.Text)) {
            const std::string own = name.Text.toStdString();
            file.LegacyPath = own[0] == '/' ? own : FFolder + own;
        }
        file.Type = type;
        file.Line = name.Line;
        // Naming the same file again with the same type reuses its entry, and UseFileFor then
        // holds it to one sector size.
        const int index = AddFile(S, std::move(file));
        UseFileFor(S, index, sectorBytes, data, name.Line);
        return index;
    }

    void Track(int line)
    {
        if (S.Tracks.size() >= size_t(MaxTracks))
            Refuse(line, QStringLiteral("more than 99 tracks"));
        const TToken mode = Expect(TToken::Word, "TRACK");
        TSheetTrack track;
        // TOC tracks carry no number of their own; they are numbered in the order they appear.
        track.Number = int(S.Tracks.size()) + 1;
        track.Line = line;
        track.Audio = mode.Text.toUpper() == "AUDIO";
        // Audio tracks always use the 2352-byte raw sector; data tracks take their mode's size.
        const int bytes = track.Audio ? int(AudioSectorBytes) : DataModeBytes(mode.Text);
        if (bytes == 0)
            Refuse(mode.Line, QStringLiteral("%1 has the mode %2, which cannot be read")
                                  .arg(TrackName(track.Number), Shown(mode)));
        if (PeekWord("RW") || PeekWord("RW_RAW"))
            Refuse(Peek().Line, QStringLiteral("%1 carries sub-channel data, which cannot be "
                                               "read")
                                    .arg(TrackName(track.Number)));
        // Every piece from index `first` on belongs to this track.
        const size_t first = S.Pieces.size();
        // It stays -1 when neither PREGAP nor START is given, and SplitAt then takes 0, so index 1
        // begins at the track's first piece.
        int64_t start = -1; // frames from the track's first piece to its index 1
        bool started = false;
        // Every piece added while reading this track takes the track's audio flag, silence
        // included.
        auto add = [&](TSheetPiece piece) {
            piece.Audio = track.Audio;
            S.Pieces.push_back(piece);
        };
        // A track's statements run until the next TRACK keyword or the end of the file.
        while (Peek().Kind != TToken::End && !PeekWord("TRACK")) {
            const TToken t = Next();
            const QByteArray word = t.Text.toUpper();
            if (t.Kind != TToken::Word)
                Refuse(t.Line, QStringLiteral("unexpected \"%1\"").arg(Shown(t)));
            if (word == "NO") {
                // The word after NO (COPY, PRE_EMPHASIS and the like) is read and ignored.
                Expect(TToken::Word, "NO");
            } else if (word == "COPY" || word == "PRE_EMPHASIS" || word == "TWO_CHANNEL_AUDIO" ||
                       word == "FOUR_CHANNEL_AUDIO") {
            } else if (word == "ISRC") {
                track.Isrc = Expect(TToken::String, "ISRC").Text;
            } else if (word == "CD_TEXT") {
                const TTextBlocks text = CdText();
                track.Title = text.Title;
                track.Performer = text.Performer;
            } else if (word == "PREGAP") {
                // PREGAP must be the first statement that adds a piece and must come before any
                // START.
                if (S.Pieces.size() != first || started)
                    Refuse(t.Line, QStringLiteral("PREGAP must come first in a track"));
                const int64_t frames = Length(true, "PREGAP");
                add({-1, 0, frames, 0, true, false, t.Line});
                // The pre-gap silence is also where index 1 begins, so its length is the START
                // position.
                start = frames;
                started = true;
            } else if (word == "SILENCE" || word == "ZERO") {
                // ZERO may name a data mode and RW sub-channel words before its length; they are
                // skipped.
                if (word == "ZERO" && Peek().Kind == TToken::Word && DataModeBytes(Peek().Text))
                    Next();
                if (word == "ZERO" && (PeekWord("RW") || PeekWord("RW_RAW")))
                    Next();
                add({-1, 0, Length(true, word.constData()), 0, true, false, t.Line});
            } else if (word == "FILE" || word == "AUDIOFILE") {
                if (!track.Audio)
                    Refuse(t.Line, QStringLiteral("%1 is a data track: its sectors come from a "
                                                  "DATAFILE")
                                       .arg(TrackName(track.Number)));
                const TToken name = Expect(TToken::String, word.constData());
                // Audio files are raw big-endian samples unless SWAP follows the name.
                TSheetFileType type = TSheetFileType::RawBig;
                if (PeekWord("SWAP")) {
                    Next();
                    type = TSheetFileType::RawLittle;
                }
                // An optional "#n" byte offset comes right after the name, before the start
                // position.
                const int64_t offset = ByteOffset();
                const int file = FileOf(name, type, bytes, false);
                const int64_t from = Length(true, word.constData());
                // With no length, the piece gets -1 and runs to the file's end.
                const int64_t frames = Length(false, word.constData());
                add({file, from, frames, offset, true, false, t.Line});
            } else if (word == "DATAFILE") {
                if (track.Audio)
                    Refuse(t.Line, QStringLiteral("DATAFILE in an audio track"));
                const TToken name = Expect(TToken::String, "DATAFILE");
                const int64_t offset = ByteOffset();
                const int file = FileOf(name, TSheetFileType::RawLittle, bytes, true);
                int64_t frames = Length(false, "DATAFILE");
                // A data file's length is given in sectors as a time, or in bytes.
                if (frames >= 0 && frames % FramesPerImageSector != 0) {
                    // A length that is not a whole number of sector frames is taken as bytes: n
                    // bytes give n / bytes sectors, turned into frames, and a count that is not
                    // whole sectors is refused.
                    if (frames % bytes != 0)
                        Refuse(t.Line, QStringLiteral("DATAFILE's length is not whole sectors"));
                    frames = frames / bytes * FramesPerImageSector;
                }
                // A data file is read from its start, plus any byte offset.
                add({file, 0, frames, offset, false, false, t.Line});
            } else if (word == "FIFO") {
                Refuse(t.Line, QStringLiteral("FIFO: audio from a pipe cannot be read again"));
            } else if (word == "START") {
                if (started)
                    Refuse(t.Line, QStringLiteral("a second START or a START after PREGAP"));
                // START with a length puts index 1 that many frames after the track's first piece.
                // Without one, index 1 begins where the track's pieces end so far; for example,
                // one minute of SILENCE before START gives a minute's worth of frames.
                start = Length(false, "START");
                if (start < 0) {
                    start = 0;
                    for (size_t p = first; p < S.Pieces.size(); ++p) {
                        if (S.Pieces[p].Frames < 0)
                            Refuse(t.Line, QStringLiteral("START follows a file whose length "
                                                          "is not given"));
                        start += S.Pieces[p].Frames;
                    }
                }
                started = true;
            } else if (word == "INDEX") {
                // The position is read and ignored; only index 1 is recorded.
                Length(true, "INDEX");
            } else {
                Refuse(t.Line, QStringLiteral("unexpected \"%1\"").arg(Shown(t)));
            }
        }
        // A track needs at least one piece, even if that piece is silence.
        if (S.Pieces.size() == first)
            Refuse(line, QStringLiteral("%1 holds no audio").arg(TrackName(track.Number)));
        // The pieces may be cut in two here, so StartPiece is found only after every piece of the
        // track has been added.
        track.StartPiece = SplitAt(first, start < 0 ? 0 : start, line);
        S.Tracks.push_back(track);
    }

    int64_t ByteOffset()
    {
        // Only a word starting with '#' is an offset; anything else leaves the tokens unread and
        // gives 0.
        if (Peek().Kind != TToken::Word || !Peek().Text.startsWith('#'))
            return 0;
        const TToken t = Next();
        bool ok = false;
        const int64_t offset = t.Text.mid(1).toLongLong(&ok);
        if (!ok || offset < 0)
            Refuse(t.Line, QStringLiteral("the byte offset \"%1\"").arg(Shown(t)));
        return offset;
    }

    // The piece at which the track's index 1 begins, `start` frames after its first piece; a
    // piece it falls inside is cut in two.
    size_t SplitAt(size_t first, int64_t start, int line)
    {
        // Walks the track's pieces, adding up their frames in `at`. For example, with pieces of
        // 100 frames of silence and 500 frames of file and a start of 150, the file piece is cut
        // to 50 frames and a 450-frame tail reading 50 frames further into the file is put after
        // it, and the tail's index is returned.
        int64_t at = 0;
        for (size_t p = first; p < S.Pieces.size(); ++p) {
            // A start at a piece boundary needs no cut, and a start of 0 returns the track's first
            // piece.
            if (at == start)
                return p;
            const int64_t frames = S.Pieces[p].Frames;
            // A piece that runs to its file's end has no known length, so no position after its
            // start can be found.
            if (frames < 0)
                Refuse(line, QStringLiteral("START lies in a file whose length is not given"));
            if (start < at + frames) {
                TSheetPiece tail = S.Pieces[p];
                S.Pieces[p].Frames = start - at;
                tail.Frames = frames - (start - at);
                // Only file pieces move their read position forward; silence has none.
                if (tail.File >= 0)
                    tail.From += start - at;
                S.Pieces.insert(S.Pieces.begin() + std::ptrdiff_t(p) + 1, tail);
                return p + 1;
            }
            at += frames;
        }
        // Falling off the end means index 1 would leave the track no audio, or would lie past its
        // last piece.
        if (at == start)
            Refuse(line, QStringLiteral("START lies at the track's end: it holds no audio"));
        Refuse(line, QStringLiteral("START lies beyond the track's end"));
    }

    TSheet& S;
    std::string FFolder;
    std::vector<TToken> FTokens;
    size_t FAt = 0;
    int FEndLine = 1;
};

template <typename TParse>
bool Run(const QString& name, QString& error, TParse parse)
{
    try {
        parse();
        return true;
    } catch (const TRefusal& refusal) {
        // For example, "disc.cue:12: TRACK needs a number and a mode", or "disc.cue: it lists no
        // tracks" for a refusal about the sheet as a whole.
        error = refusal.Line > 0
                    ? QStringLiteral("%1:%2: %3").arg(name).arg(refusal.Line).arg(refusal.Reason)
                    : QStringLiteral("%1: %2").arg(name, refusal.Reason);
        return false;
    }
}

} // namespace

// A UTF-8 byte-order mark is stripped and the rest read as UTF-8. A UTF-16 mark picks the byte
// order, and the two mark bytes are dropped. Without a mark, valid UTF-8 is read as such and
// anything else as Windows-1252.
QString DecodeSheetText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
        return decoder(bytes.mid(2));
    }
    return ValidUtf8(bytes) ? QString::fromUtf8(bytes) : FromCp1252(bytes);
}

bool ParseCueSheet(const QByteArray& bytes, const std::string& folder, const QString& name,
                   TSheet& sheet, QString& error)
{
    // The sheet is emptied first, so on failure it holds only what was read before the refusal.
    sheet = {};
    return Run(name, error, [&] {
        const bool bom = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") ||
                         bytes.startsWith("\xFE\xFF");
        // A sheet is taken as legacy only when it has no mark and is not valid UTF-8. That is the
        // case in which DecodeSheetText reads it as Windows-1252, and its file names then get
        // LegacyPath.
        TCueParser parser(sheet, folder, !bom && !ValidUtf8(bytes));
        const QString text = DecodeSheetText(bytes);
        int line = 0;
        // Lines are numbered from 1 as they are split on '\n'. A trailing '\r' is dropped, so CRLF
        // sheets read the same.
        for (QStringView l : QStringView(text).split(u'\n')) {
            ++line;
            if (l.endsWith(u'\r'))
                l.chop(1);
            parser.Line(line, l.toString());
        }
        parser.Finish();
    });
}

bool ParseTocFile(const QByteArray& bytes, const std::string& folder, const QString& name,
                  TSheet& sheet, QString& error)
{
    // The sheet is emptied first, so on failure it holds only what was read before the refusal.
    sheet = {};
    return Run(name, error, [&] {
        // A TOC file's text is taken as bytes: its strings carry their own escapes.
        QByteArray text = bytes;
        // Only a UTF-8 mark is stripped. Each string is decoded later on its own through
        // DecodeSheetText.
        if (text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        TTocParser parser(sheet, folder, text);
        parser.Parse();
    });
}

} // namespace cdrip
