/*
 * Mounts a size-limited tmpfs over a folder and keeps the error text when the mount is refused.
 * The mount is detached on destruction. Fill writes zeros into one file until writes stop.
 */
#include "support/SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

TSmallDisk::TSmallDisk(const QString& folder, int kilobytes) : FFolder(folder)
{
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=700";
    if (::mount("tarvik-test", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) == 0)
        FMounted = true;
    else
        FFailure = QString::fromLocal8Bit(std::strerror(errno));
}

TSmallDisk::~TSmallDisk()
{
    if (FMounted)
        ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
}

bool TSmallDisk::Fill() const
{
    const int fd = ::open(QFile::encodeName(FFolder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Large blocks first, then single bytes for what a page-sized block no longer fits.
    static const char block[4096] = {};
    for (const size_t size : {sizeof block, size_t(1)}) {
        while (::write(fd, block, size) > 0) {
        }
    }
    // Full only when the write that ended the last pass failed with ENOSPC; any other stopping
    // error gives false.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}
