/*
 * Finds a drive's read offset for --detect-offset. It loads the settings, checks the AccurateRip
 * address, reads the disc and takes the drives for the job. It then asks AccurateRip for the
 * disc's pressings and compares the disc's audio with them in DetectReadOffset. One `cancel` flag,
 * set by the interrupt handler, stops both the wait for the database and the detection. Any
 * interruption ends the command with 128 + the signal.
 */
#include "cli/Offset.h"

#include "app/OffsetDetection.h"
#include "app/ReadOffsetSetting.h"
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "cli/CommandLine.h"
#include "cli/Disc.h"
#include "cli/Interrupt.h"
#include "net/WebClient.h"

#include <atomic>
#include <climits>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
// The disc was read and AccurateRip asked, but they do not tell the drive's offset.
constexpr int ExitNotFound = 4;

void Print(std::FILE* to, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

QString Message(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

int DetectOffset(const TCommandLine& line)
{
    try {
        // Unreadable settings only warn; the command goes on with whatever settings are loaded.
        LoadSettings();
    } catch (const std::exception& e) {
        Print(stderr, u"tarvik: warning: %1\n"_s.arg(Message(e)));
    }
    // Asked for by name, so the database is asked whatever the rips' Verify says; only an
    // address that cannot be one stops it.
    if (const QString problem = ServerAddressProblem(LookupSettings.AccurateRip);
        !problem.isEmpty()) {
        Print(stderr,
              u"tarvik: AccurateRip=%1 in the settings is not a server address (%2)\n"_s.arg(
                  LookupSettings.AccurateRip, problem));
        return ExitFailed;
    }

    TDisc disc(line.Drive, line.DriveBytes);
    disc.Load();
    // The hold lasts until the function returns, so the lookup and detection have the drives to
    // themselves.
    const TDiscOwner::THold hold = disc.HoldForJob();
    TCDRIP& ripper = disc.Ripper();
    const TDiscIdentity id = IdentifyDisc(DiscTocOf(ripper.Tracks));
    if (id.AudioTracks == 0) {
        Print(stderr, u"tarvik: there is no audio disc in drive %1 (%2), or it cannot be read\n"_s
                          .arg(disc.Number())
                          .arg(disc.Name()));
        return ExitFailed;
    }

    // The interrupt handler sets this flag; WaitDone polls it and DetectReadOffset is given it, so
    // Ctrl-C stops either stage.
    std::atomic<bool> cancel{false};
    TInterrupt interrupt;
    interrupt.OnInterrupt = [&cancel] { cancel = true; };
    TWebClient client;
    client.UserAgent = TWebClient::DefaultUserAgent(LookupSettings.Contact);
    TOffsetLookup lookup(client, LookupSettings.AccurateRip);
    lookup.Start(id);
    // INT_MAX sets no practical time limit; only the services finishing or the cancel flag ends
    // the wait.
    lookup.WaitDone(INT_MAX, [&cancel] { return cancel.load(); });
    // For Ctrl-C (SIGINT, 2) the exit status is 130.
    if (const int signal = TInterrupt::Signal())
        return 128 + signal;
    if (!lookup.Problem().isEmpty()) {
        Print(stderr, u"tarvik: %1\n"_s.arg(lookup.Problem()));
        return ExitFailed;
    }

    const TOffsetDetection found =
        DetectReadOffset(ripper.Library(), ripper.Tracks, lookup.Pressings(), cancel);
    if (const int signal = TInterrupt::Signal())
        return 128 + signal;
    switch (found.Outcome) {
    case TOffsetDetection::Found:
        break;
    case TOffsetDetection::Failed:
        Print(stderr, u"tarvik: %1\n"_s.arg(found.Text()));
        return ExitFailed;
    // Any outcome other than Found or Failed means the disc does not tell the offset, which exits
    // with 4 rather than 1.
    default:
        Print(stderr, u"tarvik: no read offset found: %1\n"_s.arg(found.Text()));
        return ExitNotFound;
    }

    Print(stdout,
          u"Drive %1 (%2): read offset %3\n"_s.arg(disc.Number()).arg(disc.Name(), found.Text()));
    if (line.SaveOffset) {
        try {
            SaveReadOffset(found.Offset);
        } catch (const std::exception& e) {
            Print(stderr, u"tarvik: %1\n"_s.arg(Message(e)));
            // A failed save turns a found offset into a failure, so the status shows the setting
            // was not stored.
            return ExitFailed;
        }
        Print(stdout,
              u"Saved as ReadOffset=%1 in %2\n"_s.arg(found.Offset).arg(SettingsFileName()));
    } else if (!ReadOffsetSet() || Settings.ReadOffset != found.Offset) {
        Print(stdout,
              u"The settings' ReadOffset is %1; --save-offset stores the one found.\n"_s.arg(
                  ReadOffsetSet() ? OffsetText(Settings.ReadOffset) : u"not set"_s));
    }
    return ExitOK;
}
