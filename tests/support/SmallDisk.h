#pragma once

#include <QString>

// A file system of a few kilobytes (tmpfs) mounted over `folder`, a folder of the test's own, so
// a test can fill it and meet the full disk a user meets. Mounting needs root: where it is
// refused, Mounted() is false and Failure() says why. Unmounted when it goes.
class TSmallDisk
{
public:
    explicit TSmallDisk(const QString& folder, int kilobytes = 64);
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return FMounted; }
    QString Failure() const { return FFailure; }

    // Takes every byte still free with a file named "filler"; true when the disk is then full.
    bool Fill() const;

private:
    QString FFolder;
    bool FMounted = false;
    QString FFailure;
};
