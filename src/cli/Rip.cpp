#include "cli/Rip.h"

#include "app/CoderSettings.h"
#include "app/DiscTitles.h"
#include "app/OutputFiles.h"
#include "app/RipJob.h"
#include "app/RipLog.h"
#include "app/TrackTags.h"
#include "app/Verification.h"
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cli/CommandLine.h"
#include "cli/Disc.h"
#include "cli/Interrupt.h"
#include "cli/Lookup.h"
#include "cli/Progress.h"
#include "mp3/LameCoder.h"
#include "mp3/MP3Info.h"
#include "net/DiscVerifier.h"

#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
// Every track was made, but one does not match what the online databases hold.
constexpr int ExitMismatch = 3;

const QString NoAudioTrackSelected = u"No Audio Track Selected!"_s;
const QString ReplaceQuestion = u" already exists,do you want to replace it?"_s;

void Error(const QString& message)
{
    std::fprintf(stderr, "tarvik: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void Warning(const QString& message)
{
    Error(u"warning: "_s + message);
}

QString Message(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

// The window's question, asked on the terminal. The end of the input, or Ctrl-C, is a no.
TReplaceAnswer Ask(const QString& fileName)
{
    for (;;) {
        std::fprintf(stderr, "%s [y]es, [n]o, replace [a]ll: ",
                     (fileName + ReplaceQuestion).toLocal8Bit().constData());
        std::fflush(stderr);
        char answer[64];
        if (std::fgets(answer, sizeof(answer), stdin) == nullptr || TInterrupt::Signal() != 0) {
            std::fputc('\n', stderr);
            return TReplaceAnswer::No;
        }
        const QString text = QString::fromLocal8Bit(answer).trimmed().toLower();
        if (text == u"y"_s || text == u"yes"_s)
            return TReplaceAnswer::Yes;
        if (text == u"n"_s || text == u"no"_s)
            return TReplaceAnswer::No;
        if (text == u"a"_s || text == u"all"_s)
            return TReplaceAnswer::All;
    }
}

// The tracks to rip, as 0-based indexes of the disc's rows in disc order. Numbers are the
// disc's own track numbers, 0 the audio hidden before track 1 when the disc has some.
QList<int> ChosenTracks(const TCommandLine& line, const TCDRIP& ripper)
{
    const int count = int(ripper.Tracks.size());
    QList<int> numbers = ParseTrackList(line.Tracks.isEmpty() ? u"all"_s : line.Tracks);
    const bool all = numbers.isEmpty();
    if (all) {
        for (const auto& item : ripper.Tracks)
            numbers << item.second->TrackNo;
    }
    const int last = count == 0 ? 0 : ripper.Tracks.back().second->TrackNo;
    QList<int> chosen;
    for (const int n : numbers) {
        int index = -1;
        for (int i = 0; i < count && index < 0; ++i) {
            if (ripper.Tracks[size_t(i)].second->TrackNo == n)
                index = i;
        }
        if (index < 0) {
            throw EUsageError(
                u"--tracks '%1': there is no track %2 on this disc (it has %3)"_s.arg(line.Tracks)
                    .arg(n)
                    .arg(last));
        }
        if (!ripper.IsAudioTrack(index)) {
            if (!all)
                Warning(u"track %1 is a data track and is not ripped"_s.arg(n));
            continue;
        }
        chosen << index;
    }
    return chosen;
}

} // namespace

int RipTracks(const TCommandLine& line)
{
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        // The built-in settings still make a good rip; the user is told why theirs are not used.
        Warning(Message(e));
    }

    TDisc disc(line.Drive, line.DriveBytes);
    disc.Load();
    const TDiscOwner::THold hold = disc.HoldForJob();
    TCDRIP& ripper = disc.Ripper();
    ripper.ReadOffset = Settings.ReadOffset;
    if (ripper.Tracks.empty()) {
        Error(u"there is no disc in drive %1 (%2), or it cannot be read"_s.arg(disc.Number())
                  .arg(disc.Name()));
        return ExitFailed;
    }
    const QList<int> chosen = ChosenTracks(line, ripper);
    if (chosen.isEmpty()) {
        Error(NoAudioTrackSelected);
        return ExitFailed;
    }
    QStringList titles = disc.Titles();
    const TDiscLookup lookup = line.Lookup ? LookUpDisc(ripper, line.Release) : TDiscLookup();
    const TRelease* release =
        lookup.Chosen >= 0 ? &lookup.Releases[size_t(lookup.Chosen)] : nullptr;
    if (line.Lookup) {
        if (!line.Quiet && release == nullptr && lookup.Releases.size() > 1)
            std::printf("Releases found:\n%s\n",
                        ReleaseListing(lookup.Releases).toLocal8Bit().constData());
        if (!line.Quiet && !lookup.AttachUrl.isEmpty())
            std::printf("MusicBrainz does not know this disc. To add it to its release:\n  %s\n\n",
                        lookup.AttachUrl.toLocal8Bit().constData());
        std::fflush(stdout);
        if (!lookup.Problem.isEmpty())
            Warning(lookup.Problem + (release == nullptr ? u"; the rip goes on with the titles "
                                                           "it has"_s
                                                         : QString()));
        if (release != nullptr)
            titles = ReleaseTitles(ripper, *release, titles);
    }
    // A title the user saved names its file as it stands; one from the disc or a database may
    // hold what a file name cannot, and is made into one.
    const QStringList stored = StoredTitles(ripper);

    // A folder typed on the command line is where the user stands, as for any command; only
    // the settings' folder must be a full path.
    QString outDir = line.OutDir.isEmpty() ? Settings.OutDir : line.OutDir;
    if (!line.OutDir.trimmed().isEmpty() && !line.OutDir.trimmed().startsWith(u'~'))
        outDir = QFileInfo(line.OutDir.trimmed()).absoluteFilePath();
    QString folder;
    try {
        folder = OutputFolderPath(outDir);
    } catch (const std::exception& e) {
        Error(Message(e) + u", or give one with --out"_s);
        return ExitFailed;
    }
    TOutputFiles plan(folder);
    if (const QString problem = plan.FolderProblem(); !problem.isEmpty()) {
        Error(u"The output folder %1 cannot be made: %2"_s.arg(folder, problem));
        return ExitFailed;
    }

    TOverwrite overwrite = line.Overwrite;
    if (!line.OverwriteGiven)
        overwrite = ::isatty(STDIN_FILENO) ? TOverwrite::Ask : TOverwrite::Never;

    TLameCoder coder;
    ripper.SetCoder(&coder);
    ApplyMP3Settings(coder);
    ripper.WriteWAV = true;
    ripper.FlacLevel = Settings.FlacLevel;
    TMP3Info tag;

    // Every track of the disc, so a file is named alike whichever tracks are ripped.
    const TDiscTags discTags = StoredDiscTags(ripper, ripper.GetDiscID());
    std::vector<TRipJobTrack> discTracks, tracks;
    for (int i = 0; i < int(ripper.Tracks.size()); ++i) {
        TRipJobTrack track;
        track.TocIndex = i;
        track.Title = titles.value(i);
        if (stored.value(i).trimmed().isEmpty())
            track.FileTitle = SafeFileTitle(track.Title);
        if (release != nullptr)
            track.Album = ReleaseTag(*release, ReleasePosition(ripper, i));
        track.Tags = TrackTags(ripper, i, titles[i], release, discTags);
        discTracks.push_back(track);
        if (chosen.contains(i))
            tracks.push_back(track);
    }
    TRipJob job(ripper, tag);
    job.DiscTracks = discTracks;
    job.NamePattern = line.NamePattern.isEmpty() ? Settings.NamePattern : line.NamePattern;
    job.Format = line.Format;
    job.Folder = folder;
    job.ConfirmReplace = overwrite != TOverwrite::Always;
    job.ReplayGain = Settings.ReplayGain;
    const TJobCover cover = MakeJobCover(release);
    job.Cover = cover.Cover.get();
    job.CoverRelease = cover.Release;
    job.OnReplace = [&](const QString& name) {
        const TReplaceAnswer answer = overwrite == TOverwrite::Ask ? Ask(name) : TReplaceAnswer::No;
        // Ctrl-C at the question ends the job, not only this file.
        if (TInterrupt::Signal() != 0)
            job.Cancel();
        return answer;
    };

    TProgress progress(stdout, ::isatty(STDOUT_FILENO) != 0, line.Quiet);
    int k = 0;
    job.OnTrackBegin = [&](int number, int, const TRipJobTrack&) {
        k = number;
        // A signal is taken in by the event loop, which does not run between two tracks.
        if (TInterrupt::Signal() != 0)
            job.Cancel();
    };
    job.OnTrackRip = [&](const QString& name, int32_t sectors) {
        progress.Begin(k, int(tracks.size()), tracks[size_t(k - 1)].Title, name, sectors);
    };
    job.OnProgress = [&](uint16_t percent) { progress.Update(percent); };
    job.OnTrackEnd = [&](const TTrackOutcome& outcome) {
        // A title that names no file fails before its bar begins.
        if (outcome.FileName.isEmpty()) {
            Error(outcome.Cause);
            return;
        }
        if (outcome.Status == TTrackStatus::Kept) {
            Warning(outcome.Cause);
            progress.Begin(k, int(tracks.size()), outcome.Track.Title, outcome.FileName, 0);
        }
        const bool made =
            outcome.Status == TTrackStatus::OK || outcome.Status == TTrackStatus::Kept;
        // The result closes the track's bar before any message, so neither tears the other.
        progress.End(outcome.StatusText(), made ? outcome.FileName : QString());
        if (outcome.Status == TTrackStatus::Failed)
            Error(outcome.Cause);
    };
    TInterrupt interrupt;
    interrupt.OnInterrupt = [&] { job.Cancel(); };

    // The checksum databases are asked, as the titles' are, only when the user says --lookup:
    // the command line goes online only when told to.
    TJobVerification verification;
    if (line.Lookup) {
        verification = MakeJobVerification();
        job.Verifier = verification.Verifier.get();
        if (!verification.Problem.isEmpty())
            Warning(verification.Problem);
        job.Unverified = verification.Problem;
        if (!job.Verifier && job.Unverified.isEmpty())
            job.Unverified = u"Verify=0 in the settings"_s;
    } else {
        job.Unverified = u"the command line asks the databases only with --lookup"_s;
    }
    job.WriteLog = true;

    const std::vector<TTrackOutcome> outcomes = job.Run(tracks);
    if (verification.Verifier && !verification.Verifier->Problems().isEmpty() && !outcomes.empty())
        Warning(u"the rip is not verified: "_s + verification.Verifier->Problems());
    // What the log says of each track, with what the databases made of it once every track was
    // in (a track of another pressing is known only then).
    if (!line.Quiet && !outcomes.empty()) {
        QString text = u"\n"_s + RipLogTrackLines(outcomes).join(u'\n') + u'\n';
        if (job.DiscCtdb() && job.DiscCtdbCrc())
            text += u"CTDB disc CRC %1: %2\n"_s.arg(*job.DiscCtdbCrc(), 8, 16, QLatin1Char('0'))
                        .arg(job.DiscCtdb()->Text());
        if (!job.LogFile().isEmpty())
            text += u"Log: %1\n"_s.arg(job.LogFile());
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    if (!job.LogProblem().isEmpty())
        Warning(u"the rip log could not be written: "_s + job.LogProblem());
    for (const QString& problem : job.TagProblems())
        Warning(problem);
    int failed = 0, mismatched = 0;
    for (const TTrackOutcome& outcome : outcomes) {
        if (outcome.Status == TTrackStatus::Failed || outcome.Status == TTrackStatus::Kept)
            ++failed;
        if (outcome.Mismatch()) {
            Warning(
                u"%1 is not accurate: its checksums are not those the databases hold; read it "
                "again, after cleaning the disc, or with another drive"_s.arg(outcome.FileName));
            ++mismatched;
        }
    }

    ripper.SetCoder(nullptr);
    if (const int signal = TInterrupt::Signal())
        return 128 + signal;
    return failed > 0 ? ExitFailed : mismatched > 0 ? ExitMismatch : ExitOK;
}
