#include "app/globals.h"

#include "app/OutputFiles.h"

#include "base/Exception.h"
#include "platform/profile/Profile.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>
#include <limits>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

TMP3Settings Settings{};
TLookupSettings LookupSettings{};

namespace {

// Texts read from the settings and album files go through a caller's buffer of this size.
constexpr int ValueBufferSize = 2048;
// The key names of an album section are listed into a buffer of this many bytes.
constexpr int KeyListBufferSize = 16384;
// A disc holds at most this many tracks, so no row has a track key from this number on.
constexpr qsizetype MaxTrackKeys = 99;

constexpr int32_t True32 = -1;

const QString SystemSection = u"System"_s;
const QString MP3Section = u"MP3"_s;
const QString LookupSection = u"Lookup"_s;
const QString FlacSection = u"FLAC"_s;
const QString FlacLevelKey = u"CompressionLevel"_s;
constexpr int32_t DefaultFlacLevel = 5;
constexpr int32_t MaxFlacLevel = 8;

const QString DefaultMusicBrainz = u"https://musicbrainz.org"_s;
const QString DefaultGnuDB = u"https://gnudb.gnudb.org"_s;
const QString DefaultAccurateRip = u"http://www.accuraterip.com"_s;
const QString DefaultCTDB = u"http://db.cuetools.net"_s;
const QString DefaultCoverArt = u"https://coverartarchive.org"_s;
const QString BadAddress = u"%1=%2 in %3 is not a server address: %4; no lookup can reach it"_s;

const QString UnableToWrite = u"Unable to write to %1: %2"_s;
const QString BadPattern = u"NamePattern=%1 in %2 cannot name files: %3; %4 is used instead"_s;
const QString NotANumber = u"%1=%2 in %3 is not a whole number; %4 is used instead"_s;
const QString OutOfRange = u"%1=%2 in %3 is not between %4 and %5; %6 is used instead"_s;

const QString NoTitle = u"No Title"_s;
const QString NoArtist = u"No Artist"_s;
const QString OtherGenre = u"Other"_s;

// The program's own name, from which its settings file is named.
const QString ProgramName = u"tarvik"_s;

QString DefaultOutDir()
{
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty())
        music = QDir::homePath() + u"/Music"_s;
    return QDir::toNativeSeparators(music);
}

// Runs with the module's initialisation, before any window exists.
const bool DefaultsSet = [] {
    SetDefaultSettings();
    return true;
}();

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

int HexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Leading blanks, an optional sign, then decimal digits, or hexadecimal digits after "0x", "0X"
// or "$". A hexadecimal value may use all 32 bits ("$FFFFFFFF" is -1); a decimal one must fit.
std::optional<int32_t> ParseInteger(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return std::nullopt;
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    const uint32_t bits = negative ? uint32_t(0) - uint32_t(magnitude) : uint32_t(magnitude);
    return static_cast<int32_t>(bits);
}

QString ReadText(const QString& file, const QString& section, const QString& key,
                 const QString& missing)
{
    return profile::GetPrivateProfileString(section, key, missing, ValueBufferSize, file);
}

// What the last load found, and what standard error has been told of in this run.
QStringList g_settingsProblems;
QSet<QString> g_toldProblems;

// A value as a message quotes it: on one line, and short.
QString Quoted(QString text)
{
    constexpr qsizetype MaxQuoted = 40;
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return text.size() > MaxQuoted ? text.left(MaxQuoted) + u"..."_s : text;
}

int32_t ReadInteger(const QString& file, const QString& section, const QString& key,
                    int32_t missing)
{
    // A missing key reads as empty text, which does not convert either; only a value that is
    // there and is no number ("6 samples", "6;") is a mistake worth telling.
    const QString text = ReadText(file, section, key, QString());
    const std::optional<int32_t> value = ParseInteger(text);
    if (!value && !text.isEmpty()) {
        g_settingsProblems.append(NotANumber.arg(key, Quoted(text), QFileInfo(file).fileName(),
                                                 QString::number(missing)));
    }
    return value.value_or(missing);
}

// A number the key cannot hold is told, like one that is no number, and the default used.
int32_t ReadInRange(const QString& file, const QString& section, const QString& key,
                    int32_t missing, int32_t lowest, int32_t highest)
{
    const int32_t value = ReadInteger(file, section, key, missing);
    if (value >= lowest && value <= highest)
        return value;
    g_settingsProblems.append(OutOfRange.arg(key, QString::number(value),
                                             QFileInfo(file).fileName(), QString::number(lowest),
                                             QString::number(highest), QString::number(missing)));
    return missing;
}

QString Flag(int32_t value)
{
    return value != 0 ? u"1"_s : u"0"_s;
}

QString AsciiLower(const QString& text)
{
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}

// A server address as read: a bad one is told, and kept, so a mistyped mirror is never
// silently swapped for the service the user meant to avoid.
QString ReadAddress(const QString& file, const QString& key, const QString& missing)
{
    const QString address = ReadText(file, LookupSection, key, missing);
    const QString problem = ServerAddressProblem(address);
    if (!problem.isEmpty()) {
        g_settingsProblems.append(
            BadAddress.arg(key, Quoted(address), QFileInfo(file).fileName(), problem));
    }
    return address;
}

} // namespace

QString ServerAddressProblem(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed().isEmpty())
        return u"it is empty"_s;
    if (!url.isValid())
        return u"it cannot be read as an address"_s;
    if (url.scheme() != u"http"_s && url.scheme() != u"https"_s)
        return u"it does not begin with http:// or https://"_s;
    if (url.host().isEmpty())
        return u"it names no server"_s;
    if (url.hasQuery() || url.hasFragment())
        return u"it holds a query or a fragment"_s;
    return {};
}

void SetDefaultSettings()
{
    Settings.ConfirmReplace = true;
    Settings.OutDir = DefaultOutDir();
    Settings.OpenWhenDone = true;
    Settings.SampleRates = 44100;
    Settings.BitRates = 128;
    Settings.MaxBitRates = 320;
    Settings.Mode = 0;
    Settings.Quality = 0;
    Settings.EnableVBR = True32;
    Settings.WriteVBRHeader = True32;
    Settings.VBRQuality = 5;
    Settings.CopyRight = 0;
    Settings.Original = 0;
    Settings.CRC = True32;
    Settings.bPrivate = 0;
    Settings.ReadOffset = 0;
    Settings.NamePattern = DefaultNamePattern;
    Settings.FlacLevel = DefaultFlacLevel;
    Settings.ReplayGain = true;
    LookupSettings.Enabled = true;
    LookupSettings.MusicBrainz = DefaultMusicBrainz;
    LookupSettings.GnuDB = DefaultGnuDB;
    LookupSettings.Contact.clear();
    LookupSettings.AccurateRip = DefaultAccurateRip;
    LookupSettings.CTDB = DefaultCTDB;
    LookupSettings.Verify = true;
    LookupSettings.Cover = true;
    LookupSettings.CoverArt = DefaultCoverArt;
}

bool LoadSettings()
{
    g_settingsProblems.clear();
    const QString file = SettingsFileName();
    if (!QFileInfo::exists(file)) {
        SaveSettings();
        return false;
    }
    const auto mp3Flag = [&](const QString& key, int missing) {
        return ReadInteger(file, MP3Section, key, missing) != 0 ? True32 : 0;
    };
    Settings.OutDir = ReadText(file, SystemSection, u"OutDir"_s, DefaultOutDir());
    Settings.OpenWhenDone = ReadInteger(file, SystemSection, u"OpenWhenDone"_s, 1) != 0;
    Settings.SampleRates = ReadInteger(file, MP3Section, u"SampleRates"_s, 44100);
    Settings.BitRates = ReadInteger(file, MP3Section, u"BitRates"_s, 128);
    Settings.MaxBitRates = ReadInteger(file, MP3Section, u"MaxBitRates"_s, 320);
    Settings.Mode = ReadInteger(file, MP3Section, u"Mode"_s, 0);
    Settings.Quality = ReadInteger(file, MP3Section, u"Quality"_s, 0);
    // A file without these keys predates them: VBR stays off rather than changing its sound.
    Settings.EnableVBR = mp3Flag(u"EnableVBR"_s, 0);
    Settings.WriteVBRHeader = mp3Flag(u"WriteVBRHeader"_s, 0);
    Settings.VBRQuality = ReadInteger(file, MP3Section, u"VBRQuality"_s, 5);
    Settings.CopyRight = mp3Flag(u"CopyRight"_s, 0);
    Settings.Original = mp3Flag(u"Original"_s, 0);
    Settings.CRC = mp3Flag(u"CRC"_s, 1);
    Settings.bPrivate = mp3Flag(u"bPrivate"_s, 0);
    Settings.ReadOffset = ReadInteger(file, SystemSection, u"ReadOffset"_s, 0);
    Settings.NamePattern = ReadText(file, SystemSection, u"NamePattern"_s, DefaultNamePattern);
    if (const QString problem = NamePatternProblem(Settings.NamePattern); !problem.isEmpty()) {
        // Files named by the title are better than no files at all.
        g_settingsProblems.append(BadPattern.arg(
            Quoted(Settings.NamePattern), QFileInfo(file).fileName(), problem, DefaultNamePattern));
        Settings.NamePattern = DefaultNamePattern;
    }
    Settings.FlacLevel =
        ReadInRange(file, FlacSection, FlacLevelKey, DefaultFlacLevel, 0, MaxFlacLevel);
    Settings.ReplayGain = ReadInteger(file, SystemSection, u"ReplayGain"_s, 1) != 0;
    LookupSettings.Enabled = ReadInteger(file, LookupSection, u"Enabled"_s, 1) != 0;
    LookupSettings.MusicBrainz = ReadAddress(file, u"MusicBrainz"_s, DefaultMusicBrainz);
    LookupSettings.GnuDB = ReadAddress(file, u"GnuDB"_s, DefaultGnuDB);
    LookupSettings.Contact = ReadText(file, LookupSection, u"Contact"_s, QString());
    LookupSettings.AccurateRip = ReadAddress(file, u"AccurateRip"_s, DefaultAccurateRip);
    LookupSettings.CTDB = ReadAddress(file, u"CTDB"_s, DefaultCTDB);
    LookupSettings.Verify = ReadInteger(file, LookupSection, u"Verify"_s, 1) != 0;
    LookupSettings.Cover = ReadInteger(file, LookupSection, u"Cover"_s, 1) != 0;
    LookupSettings.CoverArt = ReadAddress(file, u"CoverArt"_s, DefaultCoverArt);
    for (const QString& problem : std::as_const(g_settingsProblems)) {
        if (!g_toldProblems.contains(problem)) {
            g_toldProblems.insert(problem);
            std::fprintf(stderr, "tarvik: warning: %s\n", problem.toLocal8Bit().constData());
        }
    }
    return true;
}

QStringList SettingsProblems()
{
    return g_settingsProblems;
}

void SaveSettings()
{
    const QString file = SettingsFileName();
    // All keys go into the file in one replacement, so an interrupted save leaves either the
    // old settings or the new ones, never a mixture.
    const QList<profile::TProfileWrite> writes = {
        {SystemSection, u"OutDir"_s, Settings.OutDir},
        {SystemSection, u"OpenWhenDone"_s, Flag(Settings.OpenWhenDone)},
        {SystemSection, u"NamePattern"_s, Settings.NamePattern},
        {MP3Section, u"SampleRates"_s, QString::number(Settings.SampleRates)},
        {MP3Section, u"BitRates"_s, QString::number(Settings.BitRates)},
        {MP3Section, u"MaxBitRates"_s, QString::number(Settings.MaxBitRates)},
        {MP3Section, u"Mode"_s, QString::number(Settings.Mode)},
        {MP3Section, u"Quality"_s, QString::number(Settings.Quality)},
        {MP3Section, u"EnableVBR"_s, Flag(Settings.EnableVBR)},
        {MP3Section, u"WriteVBRHeader"_s, Flag(Settings.WriteVBRHeader)},
        {MP3Section, u"VBRQuality"_s, QString::number(Settings.VBRQuality)},
        {MP3Section, u"CopyRight"_s, Flag(Settings.CopyRight)},
        {MP3Section, u"Original"_s, Flag(Settings.Original)},
        {MP3Section, u"CRC"_s, Flag(Settings.CRC)},
        {MP3Section, u"bPrivate"_s, Flag(Settings.bPrivate)},
        {FlacSection, FlacLevelKey, QString::number(Settings.FlacLevel)},
        {LookupSection, u"Enabled"_s, Flag(LookupSettings.Enabled)},
        {LookupSection, u"MusicBrainz"_s, LookupSettings.MusicBrainz},
        {LookupSection, u"GnuDB"_s, LookupSettings.GnuDB},
        {LookupSection, u"Contact"_s, LookupSettings.Contact},
        {LookupSection, u"AccurateRip"_s, LookupSettings.AccurateRip},
        {LookupSection, u"CTDB"_s, LookupSettings.CTDB},
        {LookupSection, u"Verify"_s, Flag(LookupSettings.Verify)},
        {LookupSection, u"Cover"_s, Flag(LookupSettings.Cover)},
        {LookupSection, u"CoverArt"_s, LookupSettings.CoverArt},
        {SystemSection, u"ReplayGain"_s, Flag(Settings.ReplayGain)},
    };
    QString reason;
    if (!profile::WritePrivateProfileStrings(writes, file, &reason))
        throw Exception(UnableToWrite.arg(file, reason));
}

QString SettingsPathFor(const QString& programPath)
{
    QString path = AsciiLower(programPath);
    const qsizetype lastSeparator =
        std::max({path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'), path.lastIndexOf(u':')});
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot > lastSeparator)
        path.truncate(dot);
    return path + u".ini"_s;
}

QString HomeFolderProblem()
{
    if (!qEnvironmentVariableIsSet("HOME"))
        return u"HOME is not set"_s;
    const QString home = qEnvironmentVariable("HOME");
    if (home.trimmed().isEmpty())
        return u"HOME is empty"_s;
    const QFileInfo info(home);
    if (info.isRelative())
        return u"HOME (%1) is not a full path"_s.arg(home);
    if (!info.isDir())
        return u"HOME (%1) is not a folder"_s.arg(home);
    if (info.canonicalFilePath() == u"/"_s)
        return u"HOME is %1, the root folder"_s.arg(home);
    if (::access(QFile::encodeName(home).constData(), W_OK) != 0)
        return u"HOME (%1) cannot be written to"_s.arg(home);
    return {};
}

QString ConfigFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

QString SettingsFileName()
{
    return ConfigFolder() + u'/' + SettingsPathFor(ProgramName);
}

QString AlbumInfoFileName()
{
    return ConfigFolder() + u"/cdplayer.ini"_s;
}

bool ReadAlbumInfo(const QString& DiscID, QString& Artist, QString& Title, QString& Year,
                   QString& Genre, QStringList& TrackNames)
{
    TrackNames.clear();
    const QString file = AlbumInfoFileName();
    const QList<QPair<QString, QString>> keys =
        profile::GetPrivateProfileSectionValues(DiscID, KeyListBufferSize, ValueBufferSize, file);
    if (!keys.isEmpty()) {
        // Keys with a value, by name without regard to case; a repeated name counts once.
        QHash<QString, QString> table;
        for (const auto& [name, value] : keys) {
            if (!value.isEmpty())
                table.insert(AsciiLower(name), value);
        }
        Title = table.value(u"title"_s);
        Artist = table.value(u"artist"_s);
        Year = table.value(u"year"_s);
        Genre = table.value(u"genre"_s);
        // Track titles are numbered from 0; any key with a value counts towards how many
        // titles are taken, so entries for missing numbers stay empty. Every track key present
        // is read as well, an empty one included: a title the user cleared must not hide the
        // titles after it.
        qsizetype count = table.size();
        for (const auto& pair : keys) {
            bool isNumber = false;
            const qsizetype track = pair.first.toLongLong(&isNumber);
            if (isNumber && track >= count && track < MaxTrackKeys &&
                pair.first == QString::number(track))
                count = track + 1;
        }
        TrackNames.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            TrackNames.append(table.value(QString::number(i)));
    }
    if (Title.trimmed().isEmpty())
        Title = NoTitle;
    if (Artist.trimmed().isEmpty())
        Artist = NoArtist;
    if (Genre.trimmed().isEmpty())
        Genre = OtherGenre;
    return true;
}

void ReadStoredAlbumInfo(const QString& DiscID, QString& Artist, QString& Album, QString& Year,
                         QString& Genre, QString* Title)
{
    const QString file = AlbumInfoFileName();
    // Read whole, however long: what is read here is written back.
    const auto stored = [&](const QString& key) {
        return profile::GetPrivateProfileString(DiscID, key, QString(),
                                                std::numeric_limits<int>::max(), file);
    };
    Artist = stored(u"artist"_s);
    Album = stored(u"album"_s);
    Year = stored(u"year"_s);
    Genre = stored(u"genre"_s);
    if (Title != nullptr)
        *Title = stored(u"title"_s);
}

bool WriteAlbumInfo(const QString& DiscID, const QString& Artist, const QString& Album,
                    const QString& Year, const QString& Genre, const QStringList* TrackNames,
                    QString* Failure)
{
    QList<profile::TProfileWrite> writes = {
        {DiscID, u"artist"_s, Artist},
        {DiscID, u"album"_s, Album},
        {DiscID, u"year"_s, Year},
        {DiscID, u"genre"_s, Genre},
    };
    if (TrackNames != nullptr) {
        for (qsizetype i = 0; i < TrackNames->size(); ++i)
            writes.append({DiscID, QString::number(i), TrackNames->at(i)});
    }
    // One replacement of the file for the whole disc: a save never leaves half an album.
    const QString file = AlbumInfoFileName();
    QString reason;
    if (profile::WritePrivateProfileStrings(writes, file, &reason))
        return true;
    if (Failure != nullptr)
        *Failure = UnableToWrite.arg(file, reason);
    return false;
}

QString TwoDigits(uint16_t n)
{
    return QString::number(n).rightJustified(2, u'0');
}
