/*
 * Runs the program without a window. It parses the arguments into a TCommandLine and, for the
 * modes that write settings, titles or rips, refuses a home folder that cannot be used. It then
 * hands control to one mode function and turns each thrown exception into a message on standard
 * error and an exit status. Listing and printing the disc's identities are done here; the other
 * modes are called out. The application object is created first because the arguments are read
 * through it.
 */
#include "cli/Cli.h"

#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "cli/CommandLine.h"
#include "cli/Disc.h"
#include "cli/Lookup.h"
#include "cli/Offset.h"
#include "cli/Rip.h"
#include "cli/Verify.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The program's own exceptions carry a ready message. Any other exception's what() is decoded from
// the local 8-bit encoding.
QString ExceptionMessage(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

// Exit statuses returned from here: 0 success, 1 failure, 2 usage error.
constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const QString NoHomeFolder =
    u"tarvik: there is no usable home folder for the settings, the titles and the rips: %1. "
    "Set HOME to a folder you can write to.\n"_s;

// The --drive value as the bytes of the command line, before any decoding.
QByteArray DriveArgument(int argc, char** argv)
{
    // Both "--drive VALUE" and "--drive=VALUE" are read. A later one replaces an earlier one, and
    // a "--drive" at the very end leaves the value empty.
    QByteArray value;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--drive" && i + 1 < argc)
            value = argv[++i];
        else if (arg.startsWith("--drive="))
            value = arg.mid(8);
    }
    return value;
}

void Print(std::FILE* to, const QString& text)
{
    // Text goes out in the local 8-bit encoding. The flush keeps output to stdout and stderr in
    // the order it was printed.
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

int List(const TCommandLine& line)
{
    TDisc disc(line.Drive, line.DriveBytes);
    TCDRIP& ripper = disc.Ripper();
    QString out = u"Drives:\n"_s;
    const QStringList drives = disc.DriveNames();
    for (int i = 0; i < drives.size(); ++i)
        out += u"  %1  %2\n"_s.arg(i).arg(drives[i]);
    if (drives.isEmpty()) {
        // Why (a named image that cannot be used, say) is already on standard error.
        Print(stdout, out + u"  (none)\n"_s);
        return ExitFailed;
    }
    // The drives are printed before the disc is loaded, so they show even if loading throws.
    Print(stdout, out);

    disc.Load();
    out = u"\nDrive %1: %2\n"_s.arg(disc.Number()).arg(disc.Name());
    // An empty or unreadable drive still ends with status 0, since the drives were listed.
    if (ripper.Tracks.empty()) {
        Print(stdout, out + u"No disc in the drive, or it cannot be read.\n"_s);
        return ExitOK;
    }
    if (!ripper.CDTextAlbum.isEmpty() || !ripper.CDTextPerformer.isEmpty()) {
        out += u"Disc: %1%2\n"_s.arg(ripper.CDTextAlbum, ripper.CDTextPerformer.isEmpty()
                                                             ? QString()
                                                             : u" / "_s + ripper.CDTextPerformer);
    }
    QStringList titles = disc.Titles();
    if (line.Lookup) {
        try {
            // A settings failure is only a warning here, and the lookup goes ahead.
            LoadSettings();
        } catch (const std::exception& e) {
            // The built-in addresses still make a lookup.
            Print(stderr, u"tarvik: warning: %1\n"_s.arg(ExceptionMessage(e)));
        }
        const TDiscLookup lookup = LookUpDisc(ripper, line.Release);
        if (!lookup.Releases.empty())
            out += u"\nReleases found:\n"_s + ReleaseListing(lookup.Releases);
        if (lookup.Chosen >= 0) {
            const TRelease& release = lookup.Releases[size_t(lookup.Chosen)];
            titles = ReleaseTitles(ripper, release, titles);
            // Chosen counts from 0, but the release is shown numbered from 1, as in the listing.
            out += u"\nTitles from release %1: %2 / %3\n"_s.arg(lookup.Chosen + 1)
                       .arg(ReleaseLine(release.Title), ReleaseLine(release.Artist));
        }
        if (!lookup.AttachUrl.isEmpty()) {
            out +=
                u"\nMusicBrainz does not know this disc. To add it to its release:\n  %1\n"_s.arg(
                    lookup.AttachUrl);
        }
        out += u"\n"_s;
        // The problem goes to standard error at once, ahead of the listing, which is printed only
        // at the end.
        if (!lookup.Problem.isEmpty())
            Print(stderr, u"tarvik: %1\n"_s.arg(lookup.Problem));
    }
    out += u"No.  Type   Start  Duration  Title\n"_s;
    for (int i = 0; i < int(ripper.Tracks.size()); ++i) {
        const TTrack& track = *ripper.Tracks[size_t(i)].second;
        // Track numbers are padded to width 3 and the type is left-aligned in 5 columns (negative
        // width). titles.value(i) gives an empty title when there are fewer titles than tracks.
        out += u"%1  %2 %3  %4  %5\n"_s.arg(TwoDigits(uint16_t(track.TrackNo)), 3)
                   .arg(ripper.IsAudioTrack(i) ? u"audio"_s : u"data"_s, -5)
                   .arg(track.StartSector, 6)
                   .arg(ripper.GetTrackDuration(i), 8)
                   .arg(titles.value(i));
    }
    Print(stdout, out);
    return ExitOK;
}

// The disc's keys in the online databases, for a user who looks a disc up by hand or compares
// with another program's log.
int DiscIds(const TCommandLine& line)
{
    TDisc disc(line.Drive, line.DriveBytes);
    disc.Load();
    TCDRIP& ripper = disc.Ripper();
    const TDiscIdentity id = IdentifyDisc(DiscTocOf(ripper.Tracks));
    // A disc with no audio tracks has no database keys, so it ends in failure rather than printing
    // empty values.
    if (id.AudioTracks == 0) {
        Print(stderr, u"tarvik: there is no audio disc in drive %1 (%2), or it cannot be read\n"_s
                          .arg(disc.Number())
                          .arg(disc.Name()));
        return ExitFailed;
    }
    Print(stdout, u"musicbrainz: %1\nfreedb: %2\naccuraterip: %3\nctdb-toc: %4\n"
                  "musicbrainz-toc: %5\nsection: %6\n"_s.arg(
                      id.MusicBrainz, id.FreeDBText(), id.AccurateRipText(), id.CtdbToc,
                      id.MusicBrainzToc, ripper.GetDiscID()));
    return ExitOK;
}

} // namespace

const char* TarvikVersion()
{
    // TARVIK_VERSION is a macro defined outside this code.
    return TARVIK_VERSION;
}

int RunCommandLine(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Names the configuration folder (~/.config/tarvik), shared with the window.
    QCoreApplication::setApplicationName(u"tarvik"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(TARVIK_VERSION));

    TCommandLine line;
    try {
        line = ParseCommandLine(QCoreApplication::arguments().mid(1));
        // The drive's raw bytes are read after parsing, so a --drive value that parsing refused
        // never gets here.
        line.DriveBytes = DriveArgument(argc, argv);
    } catch (const EUsageError& e) {
        Print(stderr,
              u"tarvik: %1\n%2Try 'tarvik --help' for more.\n"_s.arg(e.Message(), UsageText()));
        return ExitUsage;
    }

    // The settings, the titles and the rips live in the home folder; without a usable one they
    // would land at the root of the file system.
    if (line.Mode == TCliMode::List || line.Mode == TCliMode::Rip ||
        line.Mode == TCliMode::DetectOffset) {
        const QString problem = HomeFolderProblem();
        if (!problem.isEmpty()) {
            Print(stderr, NoHomeFolder.arg(problem));
            return ExitFailed;
        }
    }

    try {
        // Every case returns. The return after the switch is reached only for a Mode value no case
        // names.
        switch (line.Mode) {
        case TCliMode::Help:
            Print(stdout, HelpText());
            return ExitOK;
        case TCliMode::Version:
            Print(stdout, u"tarvik %1\n"_s.arg(QString::fromLatin1(TARVIK_VERSION)));
            return ExitOK;
        case TCliMode::List:
            return List(line);
        case TCliMode::DiscId:
            return DiscIds(line);
        case TCliMode::Rip:
            return RipTracks(line);
        case TCliMode::DetectOffset:
            return DetectOffset(line);
        case TCliMode::Verify:
            return VerifyFiles(line);
        case TCliMode::CheckLog:
            return CheckLogs(line);
        }
    } catch (const EUsageError& e) {
        Print(stderr,
              u"tarvik: %1\n%2Try 'tarvik --help' for more.\n"_s.arg(e.Message(), UsageText()));
        return ExitUsage;
    } catch (const std::exception& e) {
        Print(stderr, u"tarvik: %1\n"_s.arg(ExceptionMessage(e)));
        return ExitFailed;
    }
    return ExitFailed;
}
