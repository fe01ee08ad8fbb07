#pragma once

#include "net/Release.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

class TCDRIP;
class TMP3Info;

// The kind of file a job makes of every track.
enum class TFileFormat
{
    WAV,
    MP3,
    FLAC
};

// The extension a file of `format` is named with: ".wav", ".mp3", ".flac".
QString FileExtension(TFileFormat format);

// What an MP3's tag says of the album besides the track's title; an empty field stays empty, and
// a genre that is not one of the tag's own names leaves the tag's default genre.
struct TAlbumTag
{
    QString Artist;
    QString Album;
    QString Year;
    QString Genre;
    // What MusicBrainz knows the release and this track by, for tags that can hold it; empty
    // unless the titles came from a reviewed MusicBrainz release. The ID3v1 tag has no room for
    // them. (Initialised here, so a tag written as {artist, album, year, genre} stays whole.)
    QString ReleaseId = {};
    QString ReleaseGroupId = {};
    QStringList AlbumArtistIds = {};
    TReleaseTrack Track = {}; // TrackId, RecordingId, ArtistIds and Isrc; Title and Artist unused
};

// A title from elsewhere (an online database, the disc's CD-Text) made into one that can name a
// file in the output folder: "/" with the blanks around it becomes " - " ("AC/DC" gives
// "AC - DC"), control characters go, blanks at the ends go, and a name longer than the file
// system takes (with room for " (99)" and the extension) is cut at a character boundary. What
// comes back may still be refused by TitleFileNameProblem (an empty title, "..").
QString SafeFileTitle(const QString& title);

// How a track's file is named inside the output folder: "%t" its title, "%n" its number on the
// disc in two digits, "%a" its artist, "%A" its album, "%%" a percent sign; a "/" begins a folder
// of the output folder ("%a/%A/%n %t"). The default, the title alone, names a file by the title
// as it stands.
extern const QString DefaultNamePattern;

// What a pattern's fields stand for, for one track.
struct TNameFields
{
    int Number = 0; // the disc's number for the track; 0 for audio hidden before track 1
    QString Title;
    QString Artist;
    QString Album;
};

// Why `pattern` cannot name files, in a few words naming the fault ("%x is not a field"); empty
// when it can. The part after the last "/" must hold %t or %n, or every track would get one name.
QString NamePatternProblem(const QString& pattern);

// The file of a track under `pattern`: its folders inside the output folder, then its file name
// without extension, each one a name of its own (never empty, ".", ".." or hidden). Under the
// default pattern: the title, trimmed, and nothing else. Otherwise every field is made safe as
// SafeFileTitle makes a title, a field that leaves nothing takes the place of "Track" and the
// two-digit number, "Unknown Artist" or "Unknown Album", and each name is cut to what the file
// system takes.
QStringList PatternFileName(const QString& pattern, const TNameFields& fields);

// What TOutputFiles::Rip made of a track.
enum class TRipResult
{
    Made,    // the file is there under its name
    NotMade, // the library refused the track or it was cancelled; no file is made
    Kept     // a file took the name during the rip and was not to be replaced; it is untouched
};

// The output path of a track titled `caption` in the folder `outDir`: both trimmed of leading
// and trailing blanks, joined by "/" (unless the folder already ends in one), with ".wav".
// The title is used as it stands; an empty folder gives "/" + title + ".wav".
QString OutputFileName(const QString& outDir, const QString& caption);

// Whether a trimmed track title can name a file in the output folder and nowhere else: not
// empty, not "." or "..", free of "/" and of control characters (NUL included), and not one of
// the names unfinished files are written under.
bool IsTitleFileName(const QString& title);
// Why a trimmed title cannot name a file, in a user's words; empty when it can.
QString TitleFileNameProblem(const QString& title);

// Why `outDir` (as the settings hold it) cannot be the output folder, in a sentence that tells
// the user to choose one in the options; empty when it can. An empty, blank or relative folder
// cannot: it would put the files wherever the program happened to be started, or at the root.
QString OutputFolderProblem(const QString& outDir);
// The folder `outDir` names: trimmed, "~" and "~/..." for the home folder, cleaned. Raises
// Exception with OutputFolderProblem's message when it cannot be the output folder.
QString OutputFolderPath(const QString& outDir);

// Whether `fileName` (a name without folder) is one of the hidden names an output file is
// written under until it is complete: ".tarvik-" + 8 letters or digits + ".part" + the
// extension of one of the formats, or ".jpg" for a cover.
bool IsUnfinishedOutputName(const QString& fileName);
// Removes what interrupted jobs left in the output folder `outDir` (as the settings hold it;
// nothing happens for one OutputFolderProblem refuses): regular files of this user with an
// unfinished output's name that no running job is still writing, after a crash, a kill or a
// power loss. Nothing else is touched, nor anything in sub-folders. Returns how many went.
int SweepOutputFolder(const QString& outDir);

// How the output folder's file system compares names.
enum class TNameCase
{
    Probe,      // find out, once, by making a file in the folder
    Sensitive,  // "Song" and "song" are two files
    Insensitive // one file: FAT, exFAT, most shares of Windows
};

// Whether the file system of `folder` takes names that differ only in letter case for one
// file: a hidden file of ours is made there, looked up under its name with the case of every
// letter turned, and removed. False when the folder cannot be written in.
bool FolderIgnoresCase(const QString& folder);

// The files of one job in one output folder. Every file is written under a hidden temporary
// name in the folder and takes its own name only when it is complete and closed, so a crash
// never leaves a file under a track's name that claims more audio than it holds, and an
// existing file is replaced by a new one (never written through, be it a link). A file this
// job wrote is never replaced by the same job: a second track of the same title gets " (2)".
class TOutputFiles
{
public:
    // `folder` as OutputFolderPath gives it. Makes the folder with its parents (a failure shows
    // when the first file cannot be created in it) and sweeps what earlier jobs left there.
    // `names`: how the folder compares names; probed unless the caller knows.
    explicit TOutputFiles(const QString& folder, TNameCase names = TNameCase::Probe);
    // Removes the folders NameFor made that no file of the job went into.
    ~TOutputFiles();
    TOutputFiles(const TOutputFiles&) = delete;
    TOutputFiles& operator=(const TOutputFiles&) = delete;

    QString Folder() const { return FFolder; }
    // Whether names that differ only in letter case reach one file here.
    bool IgnoresCase() const { return FIgnoresCase; }
    // Why the folder is not there to write in (it could not be made); empty when it is.
    QString FolderProblem() const;

    // The file of a track titled `title` with `extension` (FileExtension's): the title,
    // trimmed, in the folder; with " (2)", " (3)", ... before the extension when this job
    // already wrote that file. Raises EFCreateError with the reason for a title that cannot be
    // a file name, or a name the file system refuses (too long, a character it does not allow,
    // a folder of that name in the way); the folder must be there by then.
    QString NameFor(const QString& title, const QString& extension);
    // The same for a file in folders of the output folder: `parts` as PatternFileName gives
    // them, the last one the file's. Missing folders are made; a part that cannot name a file
    // fails as a title would.
    QString NameFor(const QStringList& parts, const QString& extension);
    // Whether `name` would replace something that is there (a dangling link included).
    static bool Exists(const QString& name);

    // Rips track `trackNum` (from 1) through `ripper` to the file `name` (a name NameFor gave)
    // and, when `tag` is given, sets its title tag to `title` and its album fields to `album`.
    // `replace`: whatever holds the name may be replaced (the caller chose so). Otherwise the
    // name is taken only while it is free: a file that appeared under it during the rip (another
    // job or program writing into the folder) is put to `replaceAppeared`, which says whether to
    // replace it, as for a file that was there from the start; unbound, it is kept. A failure
    // (reading, writing, a full disk) leaves no new file and the old one, if any, unchanged; it
    // travels on, naming `name`.
    TRipResult Rip(TCDRIP& ripper, int trackNum, const QString& name, TMP3Info* tag,
                   const QString& title, const TAlbumTag& album = {}, bool replace = true,
                   const std::function<bool(const QString& name)>& replaceAppeared = {});

    // Runs on each complete file under its hidden name (`path`), before it takes `name`; what
    // it raises fails the track, and no file takes the name.
    std::function<void(const QString& path, const QString& name)> Finish;

    // Writes `data` to a new file `name` in the folder, under a hidden name until it is
    // complete; a file already there is never replaced (false). Raises on a failed write.
    bool SaveNew(const QString& name, const QByteArray& data);

private:
    bool WroteFile(const QString& name) const;

    QString FFolder;
    // Names are told apart as the folder's file system tells them: a file this job wrote as
    // "Song" is the one "song" would replace where case does not count, even where the file
    // system gives no lasting identity (inode) to compare.
    bool FIgnoresCase = false;
    QSet<QString> FWritten;
    QStringList FMadeFolders; // in the order they were made, parents first
    // The files (device, inode) the job wrote: two names may reach one file (letter case on
    // some file systems, links).
    std::set<std::pair<uint64_t, uint64_t>> FWrittenFiles;
};
