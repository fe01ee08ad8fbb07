#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// The one settings record: the output folder, two job options and the MP3 encoder settings.
// Read and written directly by the options dialog, the main window and the extraction job.
struct TMP3Settings
{
    bool ConfirmReplace;    // ask before replacing an existing output file; never stored
    QString OutDir;         // output folder of extracted files
    bool OpenWhenDone;      // open the output folder when a job ends
    int32_t SampleRates;    // Hz
    int32_t BitRates;       // kbit/s (the minimum bitrate when VBR is on)
    int32_t MaxBitRates;    // kbit/s, maximum VBR bitrate
    int32_t Mode;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int32_t Quality;        // 0 normal, 1 low, 2 high, 3 voice
    int32_t EnableVBR;      // 32-bit boolean: 0 false, -1 true, any non-zero reads as true
    int32_t WriteVBRHeader; // 32-bit boolean
    int32_t VBRQuality;     // 0..9
    int32_t CopyRight;      // 32-bit boolean
    int32_t Original;       // 32-bit boolean
    int32_t CRC;            // 32-bit boolean
    int32_t bPrivate;       // 32-bit boolean
    // The correction for the drive's read offset, in samples ("ReadOffset" in "System"), as
    // published for each drive model: a positive value takes every sample that many samples
    // later on the disc than the drive hands it out. Set by hand for a drive whose offset is
    // known, or by a detection (ReadOffsetSetting); SaveSettings never writes it, and 0 changes
    // nothing.
    int32_t ReadOffset;
    // How a track's file is named in the output folder ("NamePattern" in "System"), as
    // PatternFileName takes it; the default names it by its title alone.
    QString NamePattern;
    // FLAC compression level ("CompressionLevel" in "FLAC"): 0 fastest to 8 smallest; every level
    // keeps the audio exact.
    int32_t FlacLevel;
    // Measure each track's loudness as it is read and tag MP3 and FLAC files with their
    // ReplayGain ("ReplayGain" in "System", default on).
    bool ReplayGain;
};

// Holds the built-in defaults from program initialisation on.
extern TMP3Settings Settings;

// The online databases ("Lookup" in the settings file): whether a disc's titles are looked up,
// where each service is asked (a mirror, or a test's own server), and whether a rip is checked
// against the checksum databases. The addresses are kept as the user wrote them; a bad one is
// told when the settings are read and again when it would be asked.
struct TLookupSettings
{
    bool Enabled;        // look titles up when asked or when a disc has no stored titles
    QString MusicBrainz; // server address, "https://musicbrainz.org"
    QString GnuDB;       // server address, "https://gnudb.gnudb.org"
    QString Contact;     // optional, added to the User-Agent so a service can reach the user
    QString AccurateRip; // server address, "http://www.accuraterip.com"
    QString CTDB;        // server address, "http://db.cuetools.net"
    bool Verify;         // check each rip against the checksum databases
    bool Cover;          // put the release's front cover into the files and beside them
    QString CoverArt;    // server address, "https://coverartarchive.org"
};

// Holds the built-in defaults from program initialisation on; read and saved with Settings.
extern TLookupSettings LookupSettings;

// Why `address` cannot be a server address (http or https with a host, nothing after the path),
// in a few words; empty when it can.
QString ServerAddressProblem(const QString& address);

// Puts the built-in defaults into every field of Settings and LookupSettings, ConfirmReplace
// included. The default output
// folder is the user's Music folder.
void SetDefaultSettings();

// Reads every key of the settings file into Settings and LookupSettings (ConfirmReplace keeps
// its value) and
// returns true. When no settings file exists, writes the current values with SaveSettings
// and returns false; that write may throw like SaveSettings.
bool LoadSettings();

// The values the last LoadSettings found that their keys do not take ("ReadOffset=6 samples"),
// one sentence each naming the key, the value and what is used instead. LoadSettings tells each
// on standard error the first time it meets it in a run.
QStringList SettingsProblems();

// Writes every key of "System", "MP3" and "FLAC" and the nine of the "Lookup" section to the
// settings file, leaving other keys alone. Throws
// Exception("Unable to write to <settings file path>: <reason>") when the file cannot be
// written; none of the keys is then written.
void SaveSettings();

// The settings file of a program at `programPath`: the whole path lower-cased (ASCII letters
// only), its extension (from the last "." after the last "\", "/" or ":") replaced by ".ini",
// or ".ini" appended when it has none. D:\Apps\Ripper.EXE gives d:\apps\ripper.ini.
QString SettingsPathFor(const QString& programPath);

// Why the home folder (HOME) cannot hold the settings, the titles and the rips, in a few words
// ("HOME is not set", "HOME is /, the root folder"), or empty when it can: it must name, by a full
// path, an existing folder other than the root that the user may write to. Without one the
// configuration and the Music folder would fall to the root of the file system.
QString HomeFolderProblem();

// The configuration folder (the application's configuration location), created when missing.
QString ConfigFolder();

// tarvik.ini in the configuration folder (the folder is created when missing).
QString SettingsFileName();

// cdplayer.ini in the configuration folder (the folder is created when missing).
QString AlbumInfoFileName();

// Reads the album information of disc `DiscID` from the album information file. Artist,
// Title, Year and Genre are set from the disc's section when it exists; then blank Title,
// Artist and Genre become "No Title", "No Artist" and "Other". TrackNames is emptied and gets
// one entry per non-empty key of the section, and at least as many as reach every track key
// present ("0" to "98", empty ones included); entry i holds key "i" (empty when absent or
// empty). Returns true also when the file or section is missing; nothing is ever reported.
bool ReadAlbumInfo(const QString& DiscID, QString& Artist, QString& Title, QString& Year,
                   QString& Genre, QStringList& TrackNames);

// The disc's stored "artist", "album", "year" and "genre" values as they stand, whole and
// without fallbacks (empty when absent), for a save that must keep them; and, when `Title` is
// given, its "title", where other programs keep the album's name.
void ReadStoredAlbumInfo(const QString& DiscID, QString& Artist, QString& Album, QString& Year,
                         QString& Genre, QString* Title = nullptr);

// Writes "artist", "album", "year", "genre" and then "0", "1", ... for TrackNames (when given)
// into the disc's section, all in one replacement of the file. Returns false when the file
// cannot be written (then none of the keys is), with "Unable to write to <file>: <reason>" in
// Failure when given; nothing is reported here.
bool WriteAlbumInfo(const QString& DiscID, const QString& Artist, const QString& Album,
                    const QString& Year, const QString& Genre,
                    const QStringList* TrackNames = nullptr, QString* Failure = nullptr);

// `n` in decimal, left-filled with "0" to two characters: 0 -> "00", 7 -> "07", 100 -> "100".
QString TwoDigits(uint16_t n);
