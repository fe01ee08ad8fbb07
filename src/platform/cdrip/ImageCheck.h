#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cdrip {

// One file of a disc image as it was when the image was checked.
struct TFileStamp
{
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    int64_t ModifiedNs = 0;
    // The change time: a file rewritten in place whose size and modification time were put back
    // still shows a new one, which nobody can set.
    int64_t ChangedNs = 0;

    // False when the file cannot be looked at (it is gone, say).
    bool Capture(const std::string& path);
    bool Unchanged() const;
};

struct TImageVerdict
{
    bool Usable = false;
    QString Reason; // why not, in words, when not usable
    // The image and the data files its sheet names, as they were when checked: a changed image
    // is checked again before it is opened.
    std::vector<TFileStamp> Files;
    bool Unchanged() const;
};

struct TImageCheckOptions
{
    // How long one image may take to open; the check of every image runs at the same time.
    int TimeoutMs = 5000;
    // The checking program; empty for the tarvik-imagecheck installed with the program.
    std::string Program;
};

// Checks disc images before they are listed. A CUE sheet or TOC file is opened by the image drive
// here (ImageDrive.h), which reads every file it names and refuses what it cannot read exactly.
// Any other image goes to libcdio, which trusts what it parses: some malformed images crash it.
// Such an image is refused here when it is not a regular file or is too short to hold a disc; it
// is otherwise opened, its table of contents read and its tracks' first and last sectors read by
// tarvik-imagecheck, a process of its own with a time limit. `paths` are file names as bytes;
// the verdicts come in their order.
std::vector<TImageVerdict> CheckImages(const std::vector<std::string>& paths,
                                       const TImageCheckOptions& options = {});

// Where tarvik-imagecheck is: beside the running program (a build tree), in ../lib/tarvik or
// ../libexec/tarvik from it (installed), or where this build installs it. Empty when nowhere.
std::string ImageCheckerPath();

// One usable entry of the drive setting.
struct TDriveEntry
{
    std::string Path;   // as named, in bytes
    bool Image = false; // else a device, which the caller opens as a drive
    QString Name;       // the file name, for the drive text
    TImageVerdict Verdict;
};

struct TDriveSetting
{
    std::vector<TDriveEntry> Usable;
    QStringList Problems; // one line for each entry left out, naming it and why
    int Named = 0;        // entries named, usable or not
    int NamedByUser = 0;  // those of them the user named in CDRIP_DRIVES (see SetDriveSource)
};

// Reads the colon-separated drive setting (CDRIP_DRIVES): devices are passed on, disc images
// checked. A name with colons of its own is one entry when the file it names exists. File names are
// bytes here: the setting is never decoded on the way to libcdio.
TDriveSetting ReadDriveSetting(const QByteArray& setting, const TImageCheckOptions& options = {});

// The program puts a drive it was told of (a command-line option) into the drive setting
// itself: `source` (the option, "--drive") then names that entry in its problems, not
// CDRIP_DRIVES, which the user may never have set.
void SetDriveSource(const std::string& path, const QString& source);
// Who named entry `path`: its source, or "CDRIP_DRIVES".
QString DriveSource(const std::string& path);

// The line that reports entry `path` of the drive setting as unusable, naming who named it.
QString DriveProblem(const std::string& path, const QString& reason);

} // namespace cdrip
