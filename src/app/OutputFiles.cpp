#include "app/OutputFiles.h"

#include "app/globals.h"
#include "base/FileErrors.h"
#include "cd/CDRIP.h"
#include "mp3/MP3Info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString ChooseFolder = u"choose an output folder in the options"_s;
const QString NoFolder = u"No output folder is chosen: "_s + ChooseFolder;
const QString NotAFullPath = u"The output folder \"%1\" is not a full path: "_s + ChooseFolder;
const QString WriteError = u"Write error"_s;
const QString UnfinishedPrefix = u".tarvik-"_s;
const QString UnfinishedSuffix = u".part"_s;
constexpr int UnfinishedLetters = 8;
constexpr int CreateAttempts = 100;
constexpr qint64 TagSize = 128;

const QRegularExpression& UnfinishedPattern()
{
    static const QRegularExpression pattern(
        u"\\A\\.tarvik-[A-Za-z0-9]{8}\\.part\\.(wav|mp3|flac|jpg)\\z"_s);
    return pattern;
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// The system's words for `error`, continuing a sentence.
QString Reason(int error)
{
    const QString text = qt_error_string(error);
    return text.isEmpty() ? text : text.at(0).toLower() + text.mid(1);
}

QString ExpandHome(const QString& folder)
{
    if (folder == u"~"_s || folder.startsWith(u"~/"_s))
        return QDir::homePath() + folder.mid(1);
    return folder;
}

QString FolderOf(const QString& outDir)
{
    return ExpandHome(outDir.trimmed());
}

[[noreturn]] void RaiseWriteError(const QString& name, const QString& reason)
{
    throw ECDRIPError(WriteError + u": "_s + name + u": "_s + reason);
}

// A descriptor closed on every way out.
class TDescriptor
{
public:
    explicit TDescriptor(int fd = -1) : FFd(fd) {}
    ~TDescriptor() { Close(); }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Get() const { return FFd; }
    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

QString RandomLetters()
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    for (int i = 0; i < UnfinishedLetters; ++i)
        text += QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)]);
    return text;
}

// One output file while it is written: a hidden name of its own in the output folder, locked
// for as long as this job writes it, so a sweep by another instance leaves it alone. It takes
// its final name in Commit; anything else removes it.
class TUnfinishedFile
{
public:
    // `finalName` is the file's name once complete, for messages.
    TUnfinishedFile(const QString& folder, const QString& extension, const QString& finalName)
    {
        int error = 0;
        for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
            const QString path =
                folder + u'/' + UnfinishedPrefix + RandomLetters() + UnfinishedSuffix + extension;
            const int fd =
                ::open(Native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                error = errno;
                if (error == EEXIST)
                    continue;
                break;
            }
            ::flock(fd, LOCK_EX);
            // A sweep that removed the name between its creation and the lock would leave this
            // job writing to a name nobody holds: take a fresh one then.
            struct stat held = {};
            struct stat named = {};
            if (::fstat(fd, &held) != 0 || ::lstat(Native(path).constData(), &named) != 0 ||
                held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
                ::close(fd);
                continue;
            }
            FPath = path;
            FFile = std::make_unique<TDescriptor>(fd);
            return;
        }
        throw EFCreateError(finalName, CreateFailureReason(finalName, qt_error_string(error)));
    }

    ~TUnfinishedFile() { Discard(); }
    TUnfinishedFile(const TUnfinishedFile&) = delete;
    TUnfinishedFile& operator=(const TUnfinishedFile&) = delete;

    const QString& Path() const { return FPath; }
    // The descriptor the file is written through; it holds the lock.
    int Handle() const { return FFile ? FFile->Get() : -1; }

    // Makes the file's data durable, then gives it `name` in one step, then makes the new name
    // durable too. With `replace`, whatever held that name is replaced (the name only: a link's
    // target or another name of the same file keeps its data); without it, a name that is
    // taken is left as it is and false returned, with the file still unfinished.
    bool Commit(const QString& name, bool replace)
    {
        if (::fsync(FFile->Get()) != 0)
            RaiseWriteError(name, Reason(errno));
        const int error = replace ? Rename(name) : RenameNoReplace(name);
        if (error == EEXIST && !replace)
            return false;
        if (error != 0)
            throw EFCreateError(name, CreateFailureReason(name, qt_error_string(error)));
        FPath.clear();
        const QString folder = QFileInfo(name).absolutePath();
        TDescriptor dir(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() >= 0)
            ::fsync(dir.Get());
        FFile.reset();
        return true;
    }

    void Discard()
    {
        if (!FPath.isEmpty())
            ::unlink(Native(FPath).constData());
        FPath.clear();
        FFile.reset();
    }

private:
    int Rename(const QString& name) const
    {
        return ::rename(Native(FPath).constData(), Native(name).constData()) == 0 ? 0 : errno;
    }

    // Checking the name and then renaming would let a file that appears in between be
    // replaced; the kernel does both in one step where the file system allows it.
    int RenameNoReplace(const QString& name) const
    {
        const QByteArray from = Native(FPath);
        const QByteArray to = Native(name);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) ==
            0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        // Some network and user-space file systems refuse the flag; a new link fails as well
        // when the name is taken.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return 0;
        }
        if (errno == EEXIST)
            return EEXIST;
        // A file system without links either (FAT): a short window remains between the look
        // and the rename.
        struct stat st = {};
        if (::lstat(to.constData(), &st) == 0)
            return EEXIST;
        return Rename(name);
    }

    QString FPath;
    std::unique_ptr<TDescriptor> FFile; // holds the lock
};

// Something under `name` that a new file cannot take the place of, or a name the file system
// refuses, fails before the track is read rather than after.
void CheckCreatable(const QString& name)
{
    const QByteArray path = Native(name);
    struct stat st = {};
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw EFCreateError(name, u"a folder of that name is in the way"_s);
        return;
    }
    if (errno != ENOENT)
        throw EFCreateError(name, CreateFailureReason(name, qt_error_string(errno)));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EFCreateError(name, CreateFailureReason(name, qt_error_string(errno)));
    ::close(fd);
    ::unlink(path.constData());
}

// Sets the title tag of the unfinished file `path`; failures name the file as `name`.
void TagFile(TMP3Info& tag, const QString& path, const QString& name, const QString& title,
             const TAlbumTag& album)
{
    try {
        tag.SetFilename(path);
    } catch (const EInOutError& e) {
        // A track too short to end in a tag still gets one. Any other read failure stands.
        if (QFileInfo(path).size() >= TagSize)
            throw EInOutError(QString(e.Message()).replace(path, name));
    }
    tag.SetTitle(title);
    tag.SetArtist(album.Artist);
    tag.SetAlbum(album.Album);
    tag.SetYear(album.Year);
    uint8_t genre = TMP3Info::DefaultGenreID;
    for (qsizetype i = 0; i < tag.Genres().size() && !album.Genre.trimmed().isEmpty(); ++i) {
        if (tag.Genres()[i].compare(album.Genre.trimmed(), Qt::CaseInsensitive) == 0)
            genre = uint8_t(i);
    }
    tag.SetGenreID(genre);
    tag.Save();
    if (!tag.Saved()) {
        QString reason = u"the title tag could not be written"_s;
        const QStorageInfo volume(QFileInfo(path).absolutePath());
        if (volume.isValid() && volume.bytesAvailable() < TagSize)
            reason += u": "_s + Reason(ENOSPC);
        RaiseWriteError(name, reason);
    }
}

QString WithoutControls(QString text)
{
    text.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    return text;
}

QString WithoutLeadingDots(const QString& text)
{
    qsizetype dots = 0;
    while (dots < text.size() && text[dots] == u'.')
        ++dots;
    return text.mid(dots).trimmed();
}

// `text` cut to at most `maxBytes` bytes of UTF-8 where a whole character (an accent with its
// letter, an emoji with its parts) ends.
QString CutToBytes(const QString& text, qsizetype maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    qsizetype bytes = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        bytes += QStringView(text).mid(cut, next - cut).toUtf8().size();
        if (bytes > maxBytes)
            break;
        cut = next;
    }
    return text.left(cut).trimmed();
}

} // namespace

QString OutputFileName(const QString& outDir, const QString& caption)
{
    QString folder = outDir.trimmed();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + caption.trimmed() + QStringLiteral(".wav");
}

QString TitleFileNameProblem(const QString& title)
{
    if (title.isEmpty())
        return u"the title is empty"_s;
    if (title == u"."_s || title == u".."_s)
        return u"the title \"%1\" names a folder, not a file"_s.arg(title);
    if (title.contains(u'/'))
        return u"the title holds \"/\", which separates folders in a path"_s;
    for (const QChar c : title) {
        // Control characters are legal in names here, but nobody wants a track file whose
        // name cannot be typed or shown; the other system rejects them anyway.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return u"the title holds a control character"_s;
    }
    if (IsUnfinishedOutputName(title + u".wav"_s) || IsUnfinishedOutputName(title + u".mp3"_s) ||
        IsUnfinishedOutputName(title + u".flac"_s))
        return u"the title is a name kept for files that are still being written"_s;
    return {};
}

QString FileExtension(TFileFormat format)
{
    switch (format) {
    case TFileFormat::MP3:
        return u".mp3"_s;
    case TFileFormat::FLAC:
        return u".flac"_s;
    case TFileFormat::WAV:
        break;
    }
    return u".wav"_s;
}

QString SafeFileTitle(const QString& title)
{
    // The longest name most Linux file systems take, in bytes of UTF-8, less room for the
    // " (99)" a second file of one title gets and for the extension.
    constexpr qsizetype MaxNameBytes = 255 - 5 - 4;
    static const QRegularExpression slash(u"\\s*/\\s*"_s);
    QString safe = title;
    safe.replace(slash, u" - "_s);
    return CutToBytes(WithoutControls(safe).trimmed(), MaxNameBytes);
}

QStringList PatternFileName(const QString& pattern, const TNameFields& fields)
{
    if (pattern == DefaultNamePattern)
        return {fields.Title.trimmed()};
    // Room in the file's name for " (99)" and the longest extension (".flac").
    constexpr qsizetype MaxFolderBytes = 255;
    constexpr qsizetype MaxFileBytes = 255 - 5 - 5;
    const auto field = [&](QChar letter) {
        QString value;
        QString fallback;
        switch (letter.unicode()) {
        case 'n':
            return TwoDigits(uint16_t(fields.Number));
        case 't':
            value = fields.Title;
            fallback = u"Track"_s + TwoDigits(uint16_t(fields.Number));
            break;
        case 'a':
            value = fields.Artist;
            fallback = u"Unknown Artist"_s;
            break;
        case 'A':
            value = fields.Album;
            fallback = u"Unknown Album"_s;
            break;
        default:
            return QString(letter);
        }
        value = SafeFileTitle(value);
        // Dots alone would make a hidden name, or a step out of the folder.
        return WithoutLeadingDots(value).isEmpty() ? fallback : value;
    };
    QStringList parts(1);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'/')
            parts.append(QString());
        else if (pattern[i] == u'%' && i + 1 < pattern.size())
            parts.last() += field(pattern[++i]);
        else
            parts.last() += pattern[i];
    }
    QStringList names;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool file = i + 1 == parts.size();
        // No part is hidden, or "." or "..": a field of dots has given way to its fallback,
        // and what dots the pattern's own text puts first go.
        const QString name = CutToBytes(WithoutLeadingDots(WithoutControls(parts[i]).trimmed()),
                                        file ? MaxFileBytes : MaxFolderBytes);
        if (!name.isEmpty())
            names << name;
        else if (file)
            names << u"Track"_s + TwoDigits(uint16_t(fields.Number));
    }
    return names;
}

bool IsTitleFileName(const QString& title)
{
    return TitleFileNameProblem(title).isEmpty();
}

QString OutputFolderProblem(const QString& outDir)
{
    const QString folder = FolderOf(outDir);
    if (folder.isEmpty())
        return NoFolder;
    if (QDir::isRelativePath(folder))
        return NotAFullPath.arg(outDir.trimmed());
    return {};
}

QString OutputFolderPath(const QString& outDir)
{
    const QString problem = OutputFolderProblem(outDir);
    if (!problem.isEmpty())
        throw Exception(problem);
    return QDir::cleanPath(FolderOf(outDir));
}

bool IsUnfinishedOutputName(const QString& fileName)
{
    return UnfinishedPattern().match(fileName).hasMatch();
}

int SweepOutputFolder(const QString& outDir)
{
    if (!OutputFolderProblem(outDir).isEmpty())
        return 0;
    int removed = 0;
    const QDir dir(OutputFolderPath(outDir));
    const QStringList names =
        dir.entryList({UnfinishedPrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!IsUnfinishedOutputName(name))
            continue;
        const QByteArray path = Native(dir.filePath(name));
        struct stat st = {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        TDescriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.Get() < 0 || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a running job is writing it
        struct stat held = {};
        if (::fstat(file.Get(), &held) != 0 || held.st_ino != st.st_ino || held.st_dev != st.st_dev)
            continue;
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

bool FolderIgnoresCase(const QString& folder)
{
    try {
        // A hidden name of ours, locked: a crash before it goes leaves what a sweep removes.
        TUnfinishedFile probe(folder, u".wav"_s, folder);
        const int slash = int(probe.Path().lastIndexOf(u'/')) + 1;
        QString turned = probe.Path().mid(slash);
        for (QChar& c : turned)
            c = c.isUpper() ? c.toLower() : c.toUpper();
        struct stat st = {};
        return ::lstat(Native(probe.Path().left(slash) + turned).constData(), &st) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

TOutputFiles::TOutputFiles(const QString& folder, TNameCase names) : FFolder(folder)
{
    if (!QFileInfo(FFolder).isDir())
        QDir().mkpath(FFolder); // a failure shows when the first file is created
    SweepOutputFolder(FFolder);
    FIgnoresCase =
        names == TNameCase::Probe ? FolderIgnoresCase(FFolder) : names == TNameCase::Insensitive;
}

QString TOutputFiles::FolderProblem() const
{
    if (QFileInfo(FFolder).isDir())
        return {};
    return CreateFailureReason(FFolder + u"/x"_s, QString());
}

bool TOutputFiles::WroteFile(const QString& name) const
{
    if (FWritten.contains(name))
        return true;
    if (FIgnoresCase) {
        for (const QString& written : FWritten)
            if (written.compare(name, Qt::CaseInsensitive) == 0)
                return true;
    }
    struct stat st = {};
    return ::lstat(Native(name).constData(), &st) == 0 &&
           FWrittenFiles.count({uint64_t(st.st_dev), uint64_t(st.st_ino)}) != 0;
}

TOutputFiles::~TOutputFiles()
{
    // Only an empty folder goes, and a folder another job filled meanwhile stays.
    for (qsizetype i = FMadeFolders.size() - 1; i >= 0; --i)
        ::rmdir(Native(FMadeFolders[i]).constData());
}

QString TOutputFiles::NameFor(const QString& title, const QString& extension)
{
    return NameFor(QStringList{title}, extension);
}

QString TOutputFiles::NameFor(const QStringList& parts, const QString& extension)
{
    QString folder = FFolder.endsWith(u'/') ? FFolder : FFolder + u'/';
    const QString base = parts.isEmpty() ? QString() : parts.last().trimmed();
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        // A folder of the pattern is held to what a title is held to, so it stays inside.
        if (QString problem = TitleFileNameProblem(part); !problem.isEmpty())
            throw EFCreateError(folder + part, problem.replace(u"title"_s, u"folder name"_s));
        folder += part + u'/';
        if (!QFileInfo(folder).isDir()) {
            if (::mkdir(Native(folder).constData(), 0777) == 0)
                FMadeFolders << folder;
            else if (errno != EEXIST)
                throw EFCreateError(folder.chopped(1),
                                    CreateFailureReason(folder.chopped(1), qt_error_string(errno)));
            else if (!QFileInfo(folder).isDir())
                throw EFCreateError(folder.chopped(1), u"a file of that name is in the way"_s);
        }
    }
    const QString plain = folder + base + extension;
    const QString problem = TitleFileNameProblem(base);
    if (!problem.isEmpty())
        throw EFCreateError(plain, problem);
    QString name = plain;
    for (int n = 2; WroteFile(name); ++n)
        name = folder + base + u" (%1)"_s.arg(n) + extension;
    // Before the user is asked about replacing it, or waits for a track to be read.
    CheckCreatable(name);
    return name;
}

bool TOutputFiles::Exists(const QString& name)
{
    const QFileInfo info(name);
    return info.exists() || info.isSymLink();
}

TRipResult TOutputFiles::Rip(TCDRIP& ripper, int trackNum, const QString& name, TMP3Info* tag,
                             const QString& title, const TAlbumTag& album, bool replace,
                             const std::function<bool(const QString& name)>& replaceAppeared)
{
    CheckCreatable(name);
    // The unfinished file goes with `file` on every way out but Commit.
    const TFileFormat format = ripper.Encode      ? TFileFormat::MP3
                               : ripper.WriteFLAC ? TFileFormat::FLAC
                                                  : TFileFormat::WAV;
    TUnfinishedFile file(FFolder, FileExtension(format), name);
    if (ripper.RipTrack(trackNum, TRangeFile{file.Path(), name, file.Handle()}).isEmpty())
        return TRipResult::NotMade; // the library refused the track
    // A cancelled track holds only what was read before the cancel; under the track's name it
    // would pass for the whole track.
    if (ripper.Aborted)
        return TRipResult::NotMade;
    if (tag != nullptr)
        TagFile(*tag, file.Path(), name, title, album);
    if (Finish)
        Finish(file.Path(), name);
    if (!file.Commit(name, replace)) {
        if (!replaceAppeared || !replaceAppeared(name))
            return TRipResult::Kept;
        file.Commit(name, true);
    }
    FWritten.insert(name);
    struct stat st = {};
    if (::lstat(Native(name).constData(), &st) == 0)
        FWrittenFiles.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    return TRipResult::Made;
}

bool TOutputFiles::SaveNew(const QString& name, const QByteArray& data)
{
    if (TOutputFiles::Exists(name))
        return false;
    TUnfinishedFile file(FFolder, u".jpg"_s, name);
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n =
            ::write(file.Handle(), data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            RaiseWriteError(name, Reason(n < 0 ? errno : ENOSPC));
        written += n;
    }
    return file.Commit(name, false);
}
