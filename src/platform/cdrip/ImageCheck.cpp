/*
 * Decides which entries of the drive setting can be offered as drives. ReadDriveSetting splits the
 * colon-separated setting, tells devices from images with stat, and hands every image at once to
 * CheckImages. CheckImages first refuses what FileReason rejects, opens CUE and TOC sheets in this
 * process through OpenImageDrive, and starts one tarvik-imagecheck per other image with its stdout
 * on a pipe. Collect reads all pipes under one shared deadline; each child still silent is then
 * killed, reaped and judged by Verdict from its first line and exit status. Each verdict keeps
 * stamps of the files it covered, so Unchanged can later tell whether the image must be checked
 * again, and a mutex-guarded map records who named each entry for the problem lines.
 */
#include "platform/cdrip/ImageCheck.h"

#include "platform/cdrip/ImageDrive.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment handed unchanged to each spawned checker.
extern char** environ;

namespace cdrip {

namespace {

using TClock = std::chrono::steady_clock;

// The checker's file name, tried in each folder ImageCheckerPath lists and named in messages.
const char* const CheckerName = "tarvik-imagecheck";
// One 2048-byte data sector and an NRG footer: no disc image holds less.
constexpr off_t MinImageBytes = 2048 + 8;

// File names stay bytes everywhere; Qt's file-name decoding is applied only to words shown to the
// user.
QString Decoded(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// Keeps the trailing slash so a file name can be appended directly, e.g. "/usr/bin/app" gives
// "/usr/bin/"; a path without a slash gives ".".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Case-insensitive suffix test, so "Disc.CUE" matches ".cue"; a text equal to the suffix matches
// too.
bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strncasecmp(text.c_str() + text.size() - n, suffix, n) == 0;
}

// What a file that is not a regular one is, for a reason; empty for a regular file.
QString NotRegular(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the image at `path` cannot even be handed to the checker; empty when it can.
QString FileReason(const std::string& path, std::vector<TFileStamp>& files)
{
    struct stat st;
    // stat follows symbolic links, so a link is judged by the file it points to.
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? QStringLiteral("it does not exist")
                               : QStringLiteral("it cannot be read (%1)").arg(SystemReason(errno));
    }
    if (const QString what = NotRegular(st); !what.isEmpty())
        return QStringLiteral("it is %1, not a disc image file").arg(what);
    // Read permission is tested on its own because stat succeeds on a file the user cannot read.
    if (::access(path.c_str(), R_OK) != 0)
        return QStringLiteral("it cannot be read (%1)").arg(SystemReason(errno));
    // libcdio reads an NRG image's footer before it knows the file holds one, and then goes by
    // whatever its buffer held: a file too short for any disc is refused before it gets that far.
    const bool sheet = EndsWithNoCase(path, ".cue") || EndsWithNoCase(path, ".toc");
    // For example a 100-byte .nrg is refused here, while a 100-byte .cue goes on to its parser.
    if (!sheet && st.st_size < MinImageBytes)
        return QStringLiteral("it is too short to hold a disc (%1 bytes)").arg(st.st_size);
    // The stamp is taken only once every test passed; for a sheet, CheckImages later replaces it
    // with stamps of every file the sheet names.
    files.emplace_back().Capture(path);
    return {};
}

// Both ways give the folder with a trailing slash; empty when neither can tell, and
// ImageCheckerPath then tries only the install folder.
std::string SelfFolder()
{
    // Qt finds the program from its arguments too where /proc is not mounted (a chroot).
    if (QCoreApplication::instance() != nullptr) {
        const QString folder = QCoreApplication::applicationDirPath();
        if (!folder.isEmpty())
            return QFile::encodeName(folder).toStdString() + '/';
    }
    char buffer[PATH_MAX];
    // One byte is kept back; readlink adds no terminator, so the length it returns is what builds
    // the string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return FolderOf(std::string(buffer, size_t(n)));
}

bool Executable(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// One checker process at work on one image.
struct TRun
{
    // -1 until the spawn succeeds; CheckImages reaps only runs with a real pid.
    pid_t Pid = -1;
    // Read end of the checker's stdout pipe; -1 once closed.
    int Output = -1;
    // Everything the checker wrote; Verdict reads only its first line.
    std::string Answer;
    // Set when the pipe reached end of file or failed, not when the process exited.
    bool Finished = false;
};

QString RunFailure(int status)
{
    // A crash is named by its signal's description, or by its number when the system has none.
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = strsignal(sig);
        return QStringLiteral("libcdio crashed while reading it (%1)")
            .arg(name != nullptr ? QString::fromLocal8Bit(name) : QString::number(sig));
    }
    // Any other ending without a usable answer reports the exit code, or -1 when the process did
    // not exit normally.
    return QStringLiteral("the image check ended without an answer (exit status %1)")
        .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

bool Start(TRun& run, const std::string& program, const std::string& image)
{
    int fds[2];
    // Both ends are close-on-exec so neither leaks into any child; the write end reaches the
    // checker only through the dup2 onto stdout, whose new descriptor does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin and stderr go to /dev/null, so the checker can neither wait for input nor write into
    // the program's own output; only stdout carries its answer.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The program's signal handling (a handler, a blocked signal) is not the checker's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with an empty signal mask and every signal at its default action.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawn takes non-const argument strings, so the two arguments are copied into strings
    // that outlive the call.
    std::string arg0 = program, arg1 = image;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int rc = posix_spawn(&run.Pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        run.Pid = -1;
        // posix_spawn returns its error rather than setting errno; it is stored there so the
        // caller's SystemReason(errno) names it.
        errno = rc;
        return false;
    }
    run.Output = fds[0];
    return true;
}

// Reads every checker's answer until each has closed its output or the time is up.
void Collect(std::vector<TRun*>& runs, int timeoutMs)
{
    // One deadline for all runs: ten images with a 5000 ms limit still wait about five seconds in
    // total, not fifty.
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The poll set is rebuilt each round from runs whose pipe is still open; open[i] is the
        // run behind fds[i].
        std::vector<pollfd> fds;
        std::vector<TRun*> open;
        for (TRun* run : runs) {
            if (run->Output >= 0) {
                fds.push_back({run->Output, POLLIN, 0});
                open.push_back(run);
            }
        }
        // Every pipe closed means every checker has answered or failed.
        if (fds.empty())
            return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0)
            return;
        // A poll interrupted by a signal returns -1 with EINTR; the loop then starts another round
        // with the time left.
        const int n = ::poll(fds.data(), nfds_t(fds.size()), int(left));
        if (n < 0 && errno != EINTR)
            return;
        // A hangup counts as an event too; its read returns 0 and closes the run like end of file.
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[512];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                open[i]->Answer.append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(open[i]->Output);
                open[i]->Output = -1;
                open[i]->Finished = true;
            }
        }
    }
}

QString Verdict(const TRun& run, int status, int timeoutMs)
{
    // A run that never closed its pipe timed out, whatever its status after the kill; 5000 ms is
    // reported as 5 seconds.
    if (!run.Finished) {
        return QStringLiteral("libcdio did not finish reading it within %1 seconds")
            .arg(double(timeoutMs) / 1000.0);
    }
    // With no newline the whole answer is the line.
    const std::string line = run.Answer.substr(0, run.Answer.find('\n'));
    const std::string refused = "refused ";
    // The answer is believed only after a clean exit: "ok" gives an empty reason, meaning usable,
    // and "refused X" gives X; anything else, an "ok" followed by a crash included, falls to
    // RunFailure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (line == "ok")
            return {};
        if (line.compare(0, refused.size(), refused) == 0)
            return QString::fromUtf8(line.substr(refused.size()));
    }
    return RunFailure(status);
}

// The entries of the colon-separated drive setting. A file name may hold colons itself ("Live:
// 1999.cue"): where parts joined by their colons name a file that exists, the longest such run is
// one entry.
QList<QByteArray> SplitDriveSetting(const QByteArray& setting)
{
    // Example: "/m/Live: 1999.cue:/dev/sr0" splits into "/m/Live", " 1999.cue" and "/dev/sr0";
    // "/m/Live: 1999.cue" exists and the join with "/dev/sr0" does not, so take is 2 and the
    // entries are the sheet and /dev/sr0.
    const QList<QByteArray> parts = setting.split(':');
    QList<QByteArray> entries;
    for (qsizetype i = 0; i < parts.size();) {
        qsizetype take = 1;
        QByteArray joined = parts[i];
        // Every longer join is tried, not just up to the first miss, so the longest existing run
        // wins even past a join that does not exist.
        for (qsizetype j = i + 1; j < parts.size(); ++j) {
            joined += ':' + parts[j];
            struct stat st;
            if (::stat(joined.constData(), &st) == 0)
                take = j - i + 1;
        }
        // With no match take stays 1 and the part stands alone; an empty setting yields one empty
        // entry, which ReadDriveSetting skips.
        entries << parts.mid(i, take).join(':');
        i += take;
    }
    return entries;
}

} // namespace

bool TFileStamp::Capture(const std::string& path)
{
    // Path is kept even when stat fails, so a later Unchanged looks at the same name; both times
    // are folded into nanoseconds.
    Path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    Device = st.st_dev;
    Inode = st.st_ino;
    Size = st.st_size;
    ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool TFileStamp::Unchanged() const
{
    TFileStamp now;
    // A file that can no longer be looked at counts as changed, as does any difference in device,
    // inode, size or either time.
    return now.Capture(Path) && now.Device == Device && now.Inode == Inode && now.Size == Size &&
           now.ModifiedNs == ModifiedNs && now.ChangedNs == ChangedNs;
}

bool TImageVerdict::Unchanged() const
{
    // A verdict with no stamps is never taken as unchanged, so its image is always checked again.
    if (Files.empty())
        return false;
    for (const TFileStamp& f : Files)
        if (!f.Unchanged())
            return false;
    return true;
}

std::string ImageCheckerPath()
{
    // The first executable candidate wins, so a checker beside the running program is preferred
    // over an installed one.
    std::vector<std::string> candidates;
    const std::string self = SelfFolder();
    if (!self.empty()) {
        candidates.push_back(self + CheckerName);
        candidates.push_back(self + "../lib/tarvik/" + CheckerName);
        candidates.push_back(self + "../libexec/tarvik/" + CheckerName);
    }
    candidates.push_back(std::string(TARVIK_CHECKER_INSTALL_DIR "/") + CheckerName);
    for (const std::string& c : candidates)
        if (Executable(c))
            return c;
    return {};
}

std::vector<TImageVerdict> CheckImages(const std::vector<std::string>& paths,
                                       const TImageCheckOptions& options)
{
    // verdicts and runs are indexed like paths; started points into runs, which is never resized
    // afterwards, so those pointers stay valid.
    std::vector<TImageVerdict> verdicts(paths.size());
    std::vector<TRun> runs(paths.size());
    std::vector<TRun*> started;
    std::string program;
    for (size_t i = 0; i < paths.size(); ++i) {
        TImageVerdict& v = verdicts[i];
        v.Reason = FileReason(paths[i], v.Files);
        if (!v.Reason.isEmpty())
            continue;
        // A sheet is read by our own parser, which trusts nothing it reads: no process needed.
        if (IsImageSheet(paths[i])) {
            const std::unique_ptr<TImageDrive> drive = OpenImageDrive(paths[i], v.Reason);
            if (drive) {
                // The stamps become those of every file the drive opened, the sheet first; when
                // the sheet fails, FileReason's stamp of the sheet stays.
                v.Files.clear();
                for (const std::string& file : drive->Files())
                    v.Files.emplace_back().Capture(file);
            }
            v.Usable = drive != nullptr;
            continue;
        }
        // The checker is looked up on the first image that needs it; options.Program overrides the
        // search.
        if (program.empty())
            program = options.Program.empty() ? ImageCheckerPath() : options.Program;
        if (program.empty()) {
            v.Reason = QStringLiteral("the image checker %1 is not installed with the program")
                           .arg(QLatin1StringView(CheckerName));
        } else if (!Start(runs[i], program, paths[i])) {
            v.Reason = QStringLiteral("the image checker %1 could not be started (%2)")
                           .arg(Decoded(program), SystemReason(errno));
        } else {
            started.push_back(&runs[i]);
        }
    }
    // All started checkers run at the same time and are read together.
    Collect(started, options.TimeoutMs);
    for (size_t i = 0; i < paths.size(); ++i) {
        TRun& run = runs[i];
        if (run.Pid < 0)
            continue;
        // A checker that did not close its output in time is killed before it is reaped.
        if (!run.Finished)
            ::kill(run.Pid, SIGKILL);
        if (run.Output >= 0)
            ::close(run.Output);
        int status = 0;
        // waitpid is repeated when a signal interrupts it, so every started child is reaped rather
        // than left as a zombie.
        while (::waitpid(run.Pid, &status, 0) < 0 && errno == EINTR) {
        }
        verdicts[i].Reason = Verdict(run, status, options.TimeoutMs);
        verdicts[i].Usable = verdicts[i].Reason.isEmpty();
    }
    return verdicts;
}

namespace {

std::mutex& SourcesMutex()
{
    // Function-local statics are built on first use; the mutex guards every access to the map, so
    // it can be read and written from more than one thread.
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, QString>& Sources()
{
    static std::map<std::string, QString> sources;
    return sources;
}

} // namespace

void SetDriveSource(const std::string& path, const QString& source)
{
    const std::lock_guard<std::mutex> lock(SourcesMutex());
    // A later call for the same path replaces the earlier source.
    Sources()[path] = source;
}

QString DriveSource(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(SourcesMutex());
    const auto found = Sources().find(path);
    // A path never registered is taken as named by the user in CDRIP_DRIVES.
    return found != Sources().end() ? found->second : QStringLiteral("CDRIP_DRIVES");
}

QString DriveProblem(const std::string& path, const QString& reason)
{
    // E.g. "CDRIP_DRIVES: /m/a.nrg cannot be used: it does not exist".
    return QStringLiteral("%1: %2 cannot be used: %3")
        .arg(DriveSource(path), Decoded(path), reason);
}

TDriveSetting ReadDriveSetting(const QByteArray& setting, const TImageCheckOptions& options)
{
    TDriveSetting result;
    std::vector<std::string> images;
    std::vector<TDriveEntry> entries;
    for (const QByteArray& part : SplitDriveSetting(setting)) {
        if (part.isEmpty())
            continue;
        // Named counts every non-empty entry, usable or not; empty entries from doubled colons are
        // skipped.
        ++result.Named;
        // Any entry registered with a source other than the default counts as the program's own,
        // not the user's.
        if (DriveSource(part.toStdString()) == QStringLiteral("CDRIP_DRIVES"))
            ++result.NamedByUser;
        TDriveEntry entry;
        entry.Path = part.toStdString();
        const size_t slash = entry.Path.rfind('/');
        entry.Name =
            Decoded(slash == std::string::npos ? entry.Path : entry.Path.substr(slash + 1));
        struct stat st;
        // Anything that is not a block or character device is taken as an image, a path that does
        // not exist included, so CheckImages reports why.
        entry.Image =
            !(::stat(entry.Path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)));
        if (entry.Image)
            images.push_back(entry.Path);
        entries.push_back(std::move(entry));
    }
    // All images are checked in one call so their checkers run in parallel; verdicts come back in
    // the order of images, which next walks alongside the entries.
    std::vector<TImageVerdict> verdicts = CheckImages(images, options);
    size_t next = 0;
    for (TDriveEntry& entry : entries) {
        if (entry.Image) {
            entry.Verdict = std::move(verdicts[next++]);
            if (!entry.Verdict.Usable) {
                // An unusable image is left out of Usable and reported; devices pass on unchecked.
                result.Problems << DriveProblem(entry.Path, entry.Verdict.Reason);
                continue;
            }
        }
        result.Usable.push_back(std::move(entry));
    }
    return result;
}

} // namespace cdrip
