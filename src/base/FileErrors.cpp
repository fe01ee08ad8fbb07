/*
 * Turns a failure to create a file into words a user can act on. CreateFailureReason checks the
 * folder the file would go in, then, on Unix, the length of the name, then a refused character,
 * and only then falls back to the system's own reason. Continued lowers that reason's first letter
 * so it reads on after a colon. EFCreateError joins a file name and such a reason into one
 * message.
 */
#include "base/FileErrors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

QString Continued(const QString& reason)
{
    // Only the first character changes: "No such file or directory" becomes "no such file or
    // directory". An empty reason stays empty.
    return reason.isEmpty() ? reason : reason.at(0).toLower() + reason.mid(1);
}

EFCreateError::EFCreateError(const QString& fileName, const QString& reason)
    : Exception(QStringLiteral("Cannot create file %1").arg(fileName) +
                (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason))
{
}

QString CreateFailureReason(const QString& path, const QString& systemReason)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir()) {
        // The nearest part of the path that is there tells why the folder is not.
        QString existing = folder.filePath();
        // Climbs one level at a time to the nearest part of the path that exists. It stops at the
        // root, whose parent path is the path itself. For /a/b/c with only /a present, the loop
        // ends at /a.
        while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing)
            existing = QFileInfo(existing).path();
        const QFileInfo there(existing);
        if (there.exists() && !there.isDir())
            return QStringLiteral("%1 is a file, not a folder").arg(existing);
        if (there.isDir() && !there.isWritable())
            return QStringLiteral("the folder %1 does not exist, and %2 does not allow making it")
                .arg(folder.filePath(), existing);
        return QStringLiteral("the folder %1 does not exist").arg(folder.filePath());
    }
#ifdef Q_OS_UNIX
    const QByteArray folderBytes = QFile::encodeName(folder.filePath());
    // pathconf gives -1 when the limit is unknown or there is none; the nameMax > 0 test then
    // skips the length check.
    const long nameMax = ::pathconf(folderBytes.constData(), _PC_NAME_MAX);
    const qsizetype nameBytes = QFile::encodeName(file.fileName()).size();
    // Counts the name's bytes in the file system's encoding, not its characters. A name of
    // accented letters can pass a character count and still be too long here.
    if (nameMax > 0 && nameBytes > nameMax)
        return QStringLiteral("the name is longer than the file system allows (%1 bytes; at most "
                              "%2)")
            .arg(nameBytes)
            .arg(nameMax);
#endif
    // Some file systems (FAT on a memory stick) refuse characters such as ':' or '?'.
    if (systemReason == qt_error_string(EINVAL))
        return QStringLiteral("the file system does not allow a character of the name");
    return Continued(systemReason);
}
