/*
 * Checks ripped WAV or FLAC files against the disc in the drive, and checks saved rip logs.
 * VerifyFiles reads only the disc's table of contents and starts both database lookups at once.
 * While those run, it matches each file to a track by length and works out the file's checksums
 * the way a rip does. It then waits for the answers, verifies each matched file and the disc as a
 * whole, and prints rip-log style lines with a summary. CheckLogs runs CheckRipLog over each named
 * log and prints whether it is intact.
 */
#include "cli/Verify.h"

#include "app/RipJob.h"
#include "app/RipLog.h"
#include "app/Verification.h"
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "cli/CommandLine.h"
#include "cli/Disc.h"
#include "net/DiscVerifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sndfile.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Exit statuses for both commands. When both occur, a file that could not be checked (1) outranks
// an inaccurate one (3).
constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitMismatch = 3;
// Long enough for both databases' answers; each has its own time limit well within it.
constexpr int WaitMs = 60000;

// Writes straight to stderr and flushes, so the message comes out before anything printed later.
void Error(const QString& message)
{
    std::fprintf(stderr, "tarvik: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Uses the project's own Exception text where there is one, and otherwise what() read as local
// 8-bit text.
QString Message(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

// The files named, a folder standing for its WAV and FLAC files in name order.
QStringList FilesToCheck(const QStringList& given)
{
    // Only a folder's direct files are taken, not those in its subfolders. A name that is not a
    // folder is passed on as it is, even if it does not exist, so its problem is reported when it
    // is opened.
    QStringList files;
    for (const QString& name : given) {
        const QFileInfo info(name);
        if (info.isDir()) {
            const QStringList found = QDir(name).entryList(
                {u"*.wav"_s, u"*.flac"_s, u"*.WAV"_s, u"*.FLAC"_s}, QDir::Files, QDir::Name);
            for (const QString& file : found)
                files << QDir(name).filePath(file);
        } else {
            files << name;
        }
    }
    return files;
}

// Closes the libsndfile handle on every return path of the functions below.
struct TSoundFile
{
    SNDFILE* Handle = nullptr;
    ~TSoundFile()
    {
        if (Handle != nullptr)
            sf_close(Handle);
    }
};

// The file's length in stereo samples, when it holds CD audio (16-bit stereo at 44.1 kHz).
int64_t CdAudioSamples(const QString& name, QString& problem)
{
    // Returns -1 with problem set when the file cannot be opened or is not CD audio. info.frames
    // counts stereo frames, one per left-right sample pair.
    SF_INFO info = {};
    TSoundFile file{sf_open(QFile::encodeName(name).constData(), SFM_READ, &info)};
    if (file.Handle == nullptr) {
        problem = QString::fromLocal8Bit(sf_strerror(nullptr));
        return -1;
    }
    // Only the format subtype is tested, so both WAV and FLAC containers pass when they hold
    // 16-bit PCM.
    if (info.samplerate != 44100 || info.channels != 2 ||
        (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
        problem = u"it is not CD audio (16-bit stereo at 44100 Hz) as a rip makes it"_s;
        return -1;
    }
    return info.frames;
}

// Works the file's checksums out as a rip does as the audio passes.
bool Checksums(const QString& name, TTrackChecksums& sums, QString& problem)
{
    SF_INFO info = {};
    TSoundFile file{sf_open(QFile::encodeName(name).constData(), SFM_READ, &info)};
    if (file.Handle == nullptr) {
        problem = QString::fromLocal8Bit(sf_strerror(nullptr));
        return false;
    }
    // Each block is 64 CD sectors of 588 stereo samples, which is 37632 frames. That is 75264
    // shorts, or 150528 bytes once turned into the disc's little-endian byte order.
    std::vector<short> samples(size_t(2 * 588 * 64));
    std::vector<char> bytes(samples.size() * 2);
    for (;;) {
        const sf_count_t got = sf_readf_short(file.Handle, samples.data(), 588 * 64);
        // sf_readf_short gives 0 at the end and less than 0 on a failure; sf_error below tells the
        // two apart.
        if (got <= 0)
            break;
        for (size_t i = 0; i < size_t(got) * 2; ++i)
            qToLittleEndian<int16_t>(samples[i], bytes.data() + 2 * i);
        // Four bytes per frame go to the sums, so the sums see the same byte stream a rip reads
        // from the disc.
        sums.Add(bytes.data(), size_t(got) * 4);
    }
    if (sf_error(file.Handle) != SF_ERR_NO_ERROR) {
        problem = QString::fromLocal8Bit(sf_strerror(file.Handle));
        return false;
    }
    return true;
}

} // namespace

int VerifyFiles(const TCommandLine& line)
{
    try {
        // A settings failure is only a warning, and the check goes on.
        LoadSettings();
    } catch (const std::exception& e) {
        // The built-in addresses still make a check.
        Error(u"warning: "_s + Message(e));
    }
    const QStringList files = FilesToCheck(line.Files);
    if (files.isEmpty()) {
        Error(u"there is no WAV or FLAC file in %1"_s.arg(line.Files.join(u", "_s)));
        return ExitFailed;
    }

    TDisc disc(line.Drive, line.DriveBytes);
    disc.Load();
    TCDRIP& ripper = disc.Ripper();
    const TDiscIdentity identity = IdentifyDisc(DiscTocOf(ripper.Tracks));
    // No audio track means there is no disc, a data-only disc, or a table of contents that could
    // not be read.
    if (identity.AudioTracks == 0) {
        Error(u"there is no audio disc in drive %1 (%2), or it cannot be read"_s.arg(disc.Number())
                  .arg(disc.Name()));
        return ExitFailed;
    }
    // Without a verifier there is nothing to ask, and Problem says why.
    TJobVerification verification = MakeJobVerification(true);
    if (!verification.Verifier) {
        Error(verification.Problem);
        return ExitFailed;
    }
    // Asked while the files are read.
    verification.Verifier->Start(identity);

    int failed = 0;
    // Holds the track indexes already matched, so two files of the same length go to two different
    // tracks.
    std::set<int> taken;
    std::vector<TTrackOutcome> outcomes;
    for (const QString& name : files) {
        QString problem;
        const int64_t samples = CdAudioSamples(name, problem);
        // The track of that length; of several, the first not yet taken.
        int row = -1;
        // Stops at the first match and never runs when the length is unknown. A track from sector
        // 0 to 14999 is 15000 sectors, so it matches a file of 8,820,000 samples.
        for (int i = 0; i < int(ripper.Tracks.size()) && row < 0 && samples >= 0; ++i) {
            const TTrack& track = *ripper.Tracks[size_t(i)].second;
            if (ripper.IsAudioTrack(i) && !taken.contains(i) &&
                int64_t(track.EndSector - track.StartSector + 1) * 588 == samples)
                row = i;
        }
        // Set only when the length was read, so a file that could not be opened keeps libsndfile's
        // own message.
        if (samples >= 0 && row < 0)
            problem = u"no track of the disc is %1 samples long"_s.arg(samples);
        TTrackOutcome outcome;
        outcome.FileName = name;
        outcome.Track.Title = QFileInfo(name).fileName();
        outcome.Track.TocIndex = row;
        if (row >= 0) {
            // Seeded from the ripper with the track's number, so the sums come out as the rip's
            // would for that track.
            TTrackChecksums sums(ripper.ChecksumPlace(ripper.Tracks[size_t(row)].second->TrackNo));
            if (Checksums(name, sums, problem)) {
                // A track is taken only after its file reads cleanly. A file that fails leaves the
                // track free for a later file of the same length.
                taken.insert(row);
                outcome.Status = TTrackStatus::OK;
                outcome.Checksums = sums;
                outcome.DatabaseIndex = DatabaseIndexOf(ripper, row);
            }
        }
        // Any file not marked OK is reported, counted and left out of the outcomes that are
        // verified.
        if (outcome.Status != TTrackStatus::OK) {
            Error(u"%1 cannot be checked: %2"_s.arg(name, problem));
            ++failed;
            continue;
        }
        outcomes.push_back(outcome);
    }

    TDiscVerifier& verifier = *verification.Verifier;
    // Waits at most WaitMs. One database answering is enough to go on.
    verifier.WaitReady(WaitMs);
    if (!verifier.AccurateRipAnswered() && !verifier.CtdbAnswered()) {
        Error(u"the files are not verified: "_s +
              (verifier.Ready() ? verifier.Problems() : u"the databases did not answer"_s));
        return ExitFailed;
    }
    for (TTrackOutcome& outcome : outcomes)
        VerifyOutcome(outcome, verifier);
    // Checks the disc as a whole from all the outcomes and the disc's audio track count. The
    // result is empty when no whole-disc result is given.
    const auto whole = VerifyAcrossTracks(outcomes, verifier, identity.AudioTracks);

    int mismatched = 0;
    QString text;
    for (const TTrackOutcome& outcome : outcomes)
        mismatched += outcome.Mismatch() ? 1 : 0;
    // The files' own names head their lines, which say what the rip's lines say.
    for (const QString& track : RipLogTrackLines(outcomes))
        text += track + u'\n';
    if (whole)
        text += u"CTDB disc CRC %1: %2\n"_s.arg(whole->first, 8, 16, QLatin1Char('0'))
                    .arg(whole->second.Text());
    if (!verifier.AccurateRipProblem().isEmpty())
        text += u"AccurateRip could not be asked: %1\n"_s.arg(verifier.AccurateRipProblem());
    if (!verifier.CtdbProblem().isEmpty())
        text += u"The CUETools database could not be asked: %1\n"_s.arg(verifier.CtdbProblem());
    // Files checked out of all the files found, so files that were skipped show as a gap between
    // the two numbers.
    QString summary = u"Summary: %1 of %2 files checked"_s.arg(outcomes.size()).arg(files.size());
    if (const QString counts = TRipJob::VerdictCounts(outcomes); !counts.isEmpty())
        summary += u"; "_s + counts;
    text += summary + u'\n';
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    // A file that was not checked gives 1 even when others mismatched, and a mismatch alone gives
    // 3.
    return failed > 0 ? ExitFailed : mismatched > 0 ? ExitMismatch : ExitOK;
}

int CheckLogs(const TCommandLine& line)
{
    int bad = 0;
    for (const QString& name : line.Files) {
        QFile file(name);
        // A log is small; anything far larger is not one.
        if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024) {
            Error(u"%1 cannot be read: %2"_s.arg(name, file.errorString()));
            ++bad;
            continue;
        }
        QString why;
        // The whole log is read into memory and judged by CheckRipLog, which also gives the reason
        // when it fails.
        if (CheckRipLog(file.readAll(), why)) {
            std::printf("%s: intact\n", name.toLocal8Bit().constData());
        } else {
            std::printf("%s: NOT intact: %s\n", name.toLocal8Bit().constData(),
                        why.toLocal8Bit().constData());
            ++bad;
        }
    }
    std::fflush(stdout);
    return bad > 0 ? ExitFailed : ExitOK;
}
