#include "base/FileReplace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How many hidden names are tried before giving up on a folder where each is taken.
constexpr int NameAttempts = 16;

QString SystemReason(int error)
{
    return qt_error_string(error);
}

// Writes all of `data`, going on after a partial write or an interrupted call.
bool WriteAll(int fd, const QByteArray& data)
{
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

} // namespace

bool ReplaceFileContents(const QString& path, const QByteArray& data, QString& failure)
{
    // The file the text goes to: a link's target, so the link itself stays.
    const QFileInfo given(path);
    const QString target = given.isSymLink() && given.exists() ? given.canonicalFilePath() : path;
    const QFileInfo info(target);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray finalName = QFile::encodeName(info.absoluteFilePath());

    struct stat old
    {
    };
    const bool existed = ::stat(finalName.constData(), &old) == 0;

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < NameAttempts && fd < 0; ++attempt) {
        // From the system's source, not a generator a forked process inherits the state of: the
        // children of one process would otherwise all try the same names, and once enough of
        // them were killed mid-save their leftovers would refuse every name the next one tries.
        temporary = folder + "/." + QFile::encodeName(info.fileName()) + '.' +
                    QByteArray::number(QRandomGenerator::system()->generate(), 36) + ".tmp";
        // Made new with the usual permissions (umask applies), never an existing file.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        failure = SystemReason(errno);
        return false;
    }
    const auto fail = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        failure = SystemReason(error);
        return false;
    };

    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(errno);
    if (!WriteAll(fd, data))
        return fail(errno);
    // Only what the disk holds counts: a full disk may show up at the sync rather than the write.
    if (::fsync(fd) != 0)
        return fail(errno);
    struct stat written
    {
    };
    if (::fstat(fd, &written) != 0)
        return fail(errno);
    if (written.st_size != data.size())
        return fail(EIO);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (::rename(temporary.constData(), finalName.constData()) != 0)
        return fail(errno);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
