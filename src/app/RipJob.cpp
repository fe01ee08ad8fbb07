#include "app/RipJob.h"

#include "app/OutputFiles.h"
#include "app/RipLog.h"
#include "base/Exception.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "cd/Loudness.h"
#include "net/CoverArt.h"
#include "net/DiscVerifier.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace {

const QString NotReplaced = u"%1 already exists and is not replaced"_s;
const QString NotRead = u"track %1 could not be read from the disc; no file was made"_s;
const QString FolderGone =
    u"the output folder %1 is gone: it was removed or renamed during the job (%2)"_s;
const QString BadPattern = u"The naming pattern \"%1\" cannot name files: %2"_s;
const QString CancelledCause = u"cancelled; what was read of it is not kept"_s;
const QString OneNotMade = u"A track was not extracted:"_s;
const QString SomeNotMade = u"%1 tracks were not extracted:"_s;
const QString OneMismatch =
    u"A track was extracted, but its checksums are not those the databases hold:"_s;
const QString SomeMismatch =
    u"%1 tracks were extracted, but their checksums are not those the databases hold:"_s;
// A track whose sector 450 is a known pressing's at another place, until the next track shows
// whether the rest of it is too.
const QString PendingPressing = u"another pressing?"_s;
const QString CoverFileName = u"cover.jpg"_s;
const QString CoverNotSaved = u"the cover could not be saved as %1: %2"_s;
const QString AlbumGainNotWritten = u"the album's ReplayGain could not be written into %1: %2"_s;
const QString Encoder = u"Tarvik %1"_s.arg(QStringLiteral(TARVIK_VERSION));
const QString MismatchCause = u"read again, after cleaning the disc, or with another drive"_s;

QString Message(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

QString FileTitleOf(const TRipJobTrack& track)
{
    return (track.FileTitle.isEmpty() ? track.Title : track.FileTitle).trimmed();
}

// The folder the job's files went to when they share one (a naming pattern may put an album in
// folders of its own), else the output folder: the log goes beside them.
QString LogFolder(const QString& folder, const std::vector<TTrackOutcome>& outcomes)
{
    QString common;
    for (const TTrackOutcome& outcome : outcomes) {
        if (outcome.Status != TTrackStatus::OK)
            continue;
        const QString here = QFileInfo(outcome.FileName).absolutePath();
        if (!common.isEmpty() && here != common)
            return folder;
        common = here;
    }
    return common.isEmpty() ? folder : common;
}

} // namespace

TRipJob::TRipJob(TCDRIP& ripper, TMP3Info& tagger) : FRipper(ripper), FTagger(tagger) {}

void TRipJob::Cancel()
{
    FCancelled = true;
    FRipper.AbortRip();
}

std::vector<TTrackOutcome> TRipJob::Run(const std::vector<TRipJobTrack>& tracks)
{
    std::vector<TTrackOutcome> outcomes;
    FAnsweredNo = false;
    FLastFolder.clear();
    FDiscCtdb.reset();
    FDiscCtdbCrc.reset();
    FLogFile.clear();
    FLogProblem.clear();
    if (FCancelled || tracks.empty())
        return outcomes;

    if (const QString problem = NamePatternProblem(NamePattern); !problem.isEmpty())
        throw Exception(BadPattern.arg(NamePattern, problem));
    FRipper.Encode = Format == TFileFormat::MP3;
    FRipper.WriteFLAC = Format == TFileFormat::FLAC;
    const TProgressEvent callerProgress = FRipper.OnProgress;
    // A cancel that came between two tracks, after the ripper had been told but before it
    // began the next range (which clears the ripper's own flag), still stops that range.
    FRipper.OnProgress = [this, callerProgress](QObject* sender, uint16_t percent) {
        if (FCancelled)
            FRipper.AbortRip();
        if (callerProgress)
            callerProgress(sender, percent);
        if (OnProgress)
            OnProgress(percent);
    };
    struct TRestore
    {
        TCDRIP& Ripper;
        TProgressEvent Progress;
        bool Checksums;
        bool Loudness;
        ~TRestore()
        {
            Ripper.OnProgress = Progress;
            Ripper.ComputeChecksums = Checksums;
            Ripper.ComputeLoudness = Loudness;
        }
    } restore{FRipper, callerProgress, FRipper.ComputeChecksums, FRipper.ComputeLoudness};
    FRipper.ComputeChecksums = true;
    FRipper.ComputeLoudness = ReplayGain;
    FTagProblems.clear();
    FLoudness.clear();
    FCoverAwaited = false;
    if (Cover && !CoverRelease.isEmpty())
        Cover->Start(CoverRelease);
    // Asked now, so the answers are there when the first track ends.
    if (Verifier)
        Verifier->Start(IdentifyDisc(DiscTocOf(FRipper.Tracks)));

    TOutputFiles files(Folder);
    const std::map<int, QStringList> names =
        DiscFileNames(DiscTracks.empty() ? tracks : DiscTracks, files);
    const TRipJobTrack* running = nullptr;
    TTrackOutcome* made = nullptr;
    files.Finish = [&](const QString& path, const QString& name) {
        TagFile(path, name, *running, *made);
    };
    const QString extension = FileExtension(Format);
    const int total = int(tracks.size());
    for (int k = 0; k < total && !FCancelled; ++k) {
        const TRipJobTrack& track = tracks[size_t(k)];
        if (OnTrackBegin)
            OnTrackBegin(k + 1, total, track);
        if (FCancelled)
            break;
        FLastFolder = files.Folder();
        // A folder that could never be made is told by the failure itself.
        const bool folderThere = QFileInfo(FLastFolder).isDir();
        TTrackOutcome outcome;
        outcome.Track = track;
        running = &track;
        made = &outcome;
        try {
            // A title that would reach another folder fails like any name the file system
            // rejects, before the user is asked about a file or waits for a read.
            const auto named = names.find(track.TocIndex);
            outcome.FileName =
                files.NameFor(named != names.end() ? named->second : FileNameOf(track), extension);
            if (OnTrackFile)
                OnTrackFile(outcome.FileName);
            bool replace = !ConfirmReplace;
            if (ConfirmReplace && TOutputFiles::Exists(outcome.FileName)) {
                const TReplaceAnswer answer =
                    OnReplace ? OnReplace(outcome.FileName) : TReplaceAnswer::No;
                if (FCancelled)
                    break;
                if (answer == TReplaceAnswer::All)
                    ConfirmReplace = false;
                if (answer == TReplaceAnswer::No) {
                    outcome.Status = TTrackStatus::Kept;
                    outcome.Cause = NotReplaced.arg(outcome.FileName);
                }
                replace = answer != TReplaceAnswer::No;
            }
            if (outcome.Status != TTrackStatus::Kept) {
                int32_t sectors = 0;
                // Rows and track numbers part where a hidden track (number 0) comes first; a row
                // the table does not have names no track.
                int trackNo = -1;
                if (track.TocIndex >= 0 && size_t(track.TocIndex) < FRipper.Tracks.size()) {
                    const TTrack& t = *FRipper.Tracks[size_t(track.TocIndex)].second;
                    sectors = t.EndSector - t.StartSector + 1;
                    trackNo = t.TrackNo;
                }
                if (OnTrackRip)
                    OnTrackRip(outcome.FileName, sectors);
                // A file another writer put under the name during the rip is asked about as
                // one that was there from the start.
                const auto replaceAppeared = [this](const QString& name) {
                    if (!ConfirmReplace)
                        return true;
                    const TReplaceAnswer answer = OnReplace ? OnReplace(name) : TReplaceAnswer::No;
                    if (answer == TReplaceAnswer::All)
                        ConfirmReplace = false;
                    return answer != TReplaceAnswer::No && !FCancelled;
                };
                // What was there (a link's target included) is replaced, never written through.
                const qsizetype jitterBefore = FRipper.JitterLog.size();
                const TRipResult result =
                    files.Rip(FRipper, trackNo, outcome.FileName,
                              Format == TFileFormat::MP3 ? &FTagger : nullptr, track.Title,
                              track.Album, replace, replaceAppeared);
                if (result == TRipResult::Made) {
                    outcome.Status = TTrackStatus::OK;
                    outcome.Checksums = FRipper.LastChecksums;
                    outcome.JitterErrors = FRipper.JitterErrors;
                    outcome.JitterLog = FRipper.JitterLog.mid(jitterBefore);
                    if (FRipper.LastLoudness)
                        FLoudness.emplace_back(outcomes.size(), FRipper.LastLoudness);
                    Verify(outcome, outcomes);
                } else if (result == TRipResult::Kept) {
                    outcome.Status = TTrackStatus::Kept;
                    outcome.Cause = NotReplaced.arg(outcome.FileName);
                } else if (FCancelled || FRipper.Aborted) {
                    outcome.Status = TTrackStatus::Cancelled;
                    outcome.Cause = CancelledCause;
                } else {
                    outcome.Cause = NotRead.arg(trackNo);
                }
            }
        } catch (const std::exception& e) {
            outcome.Status = TTrackStatus::Failed;
            outcome.Cause = Message(e);
            // A write that failed because the folder went (removed, renamed, its disk
            // unplugged) says so, rather than only what the write was doing.
            if (folderThere && !QFileInfo(FLastFolder).isDir())
                outcome.Cause = FolderGone.arg(FLastFolder, outcome.Cause);
        }
        outcomes.push_back(outcome);
        if (OnTrackEnd)
            OnTrackEnd(outcome);
        if (outcome.Status == TTrackStatus::Kept && NoEndsJob) {
            FAnsweredNo = true;
            break;
        }
    }
    VerifyDisc(outcomes);
    // The album's gain and the cover, before the log tells what the files are.
    Finish(files, outcomes);
    // A job that made no file leaves nothing behind, a log included.
    if (WriteLog && std::any_of(outcomes.begin(), outcomes.end(), [](const TTrackOutcome& o) {
            return o.Status == TTrackStatus::OK;
        }))
        WriteJobLog(LogFolder(files.Folder(), outcomes), outcomes);
    return outcomes;
}

QStringList TRipJob::FileNameOf(const TRipJobTrack& track) const
{
    TNameFields fields;
    fields.Number = track.TocIndex + 1;
    if (track.TocIndex >= 0 && size_t(track.TocIndex) < FRipper.Tracks.size())
        fields.Number = FRipper.Tracks[size_t(track.TocIndex)].second->TrackNo;
    fields.Title = FileTitleOf(track);
    fields.Artist = track.Album.Artist;
    fields.Album = track.Album.Album;
    return PatternFileName(NamePattern, fields);
}

std::map<int, QStringList> TRipJob::DiscFileNames(const std::vector<TRipJobTrack>& disc,
                                                  const TOutputFiles& files) const
{
    const auto key = [&](const QStringList& parts) {
        const QString path = parts.join(u'/');
        return files.IgnoresCase() ? path.toCaseFolded() : path;
    };
    std::vector<std::pair<int, QStringList>> plain;
    QSet<QString> taken;
    for (const TRipJobTrack& track : disc) {
        // A data track makes no file, so its title takes no name from an audio track.
        if (track.TocIndex >= 0 && size_t(track.TocIndex) < FRipper.Tracks.size() &&
            !FRipper.IsAudioTrack(track.TocIndex))
            continue;
        plain.emplace_back(track.TocIndex, FileNameOf(track));
        taken.insert(key(plain.back().second));
    }
    std::map<int, QStringList> names;
    QSet<QString> used;
    for (const auto& [index, parts] : plain) {
        QStringList unique = parts;
        // A title that cannot name a file fails as it stands, never as "(2)".
        if (used.contains(key(parts)) && !parts.isEmpty() && IsTitleFileName(parts.last())) {
            // Never the name another track of the disc has by its own title.
            const auto numbered = [&](int n) {
                QStringList name = parts;
                name.last() += u" (%1)"_s.arg(n);
                return name;
            };
            int n = 2;
            while (taken.contains(key(numbered(n))) || used.contains(key(numbered(n))))
                ++n;
            unique = numbered(n);
        }
        used.insert(key(unique));
        names.emplace(index, unique);
    }
    return names;
}

void TRipJob::WaitForCover()
{
    if (!Cover || CoverRelease.isEmpty() || FCoverAwaited)
        return;
    FCoverAwaited = true;
    Cover->WaitReady(CoverWaitMs);
    if (!Cover->Ready())
        FTagProblems << u"no cover: the Cover Art Archive did not answer in time"_s;
    else if (!Cover->Problem().isEmpty())
        FTagProblems << Cover->Problem();
}

void TRipJob::TagFile(const QString& path, const QString& name, const TRipJobTrack& track,
                      TTrackOutcome& outcome)
{
    const TTagKind kind = TagKindOf(name);
    if (FRipper.LastLoudness) {
        if (const std::optional<double> gain = FRipper.LastLoudness->Gain())
            outcome.TrackGain = TGain{*gain, FRipper.LastLoudness->Peak()};
    }
    if (kind == TTagKind::None)
        return;
    TFileTags tags = track.Tags;
    if (tags.Title.isEmpty())
        tags.Title = track.Title;
    tags.Encoder = Encoder;
    tags.TrackGain = outcome.TrackGain;
    WaitForCover();
    if (Cover && Cover->Ready())
        tags.Cover = Cover->Jpeg();
    // A file whose tags could not be written (a full disk half-way) is not a finished file.
    if (const QString problem = WriteFileTags(path, kind, tags); !problem.isEmpty())
        throw Exception(name + u": "_s + problem);
}

// The album's gain goes into the files when they are all there, and the cover beside them.
void TRipJob::Finish(TOutputFiles& files, std::vector<TTrackOutcome>& outcomes)
{
    const bool anyMade = std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const auto& o) { return o.Status == TTrackStatus::OK; });
    if (anyMade && !FCancelled) {
        WaitForCover();
        // Beside the files: in each folder the naming pattern put some of them in.
        std::set<QString> folders;
        for (const TTrackOutcome& outcome : outcomes)
            if (outcome.Status == TTrackStatus::OK)
                folders.insert(QFileInfo(outcome.FileName).absolutePath());
        for (const QString& folder : folders) {
            if (!Cover || !Cover->Ready() || Cover->Jpeg().isEmpty())
                break;
            const QString name = QDir(folder).filePath(CoverFileName);
            try {
                files.SaveNew(name, Cover->Jpeg());
            } catch (const std::exception& e) {
                FTagProblems << CoverNotSaved.arg(name, Message(e));
            }
        }
    }
    if (!ReplayGain || FCancelled || FLoudness.empty())
        return;
    // The album's loudness is the disc's: a job that left out a track, or failed one, gives
    // its files their own gain alone.
    std::set<int> audio;
    for (size_t i = 0; i < FRipper.Tracks.size(); ++i)
        if (FRipper.IsAudioTrack(int(i)) && FRipper.Tracks[i].second->TrackNo > 0)
            audio.insert(int(i));
    std::vector<const TLoudness*> measured;
    for (const auto& [at, loudness] : FLoudness) {
        audio.erase(outcomes[at].Track.TocIndex);
        measured.push_back(loudness.get());
    }
    if (!audio.empty())
        return;
    const std::optional<double> gain = TLoudness::AlbumGain(measured);
    if (!gain)
        return;
    const TGain album{*gain, TLoudness::AlbumPeak(measured)};
    for (const auto& [at, loudness] : FLoudness) {
        TTrackOutcome& outcome = outcomes[at];
        outcome.AlbumGain = album;
        const TTagKind kind = TagKindOf(outcome.FileName);
        if (kind == TTagKind::None)
            continue;
        if (const QString problem = WriteAlbumGain(outcome.FileName, kind, album);
            !problem.isEmpty())
            FTagProblems << AlbumGainNotWritten.arg(outcome.FileName, problem);
    }
}

void TRipJob::WriteJobLog(const QString& folder, const std::vector<TTrackOutcome>& outcomes)
{
    TRipLogJob log;
    log.When = QDateTime::currentDateTimeUtc();
    log.Drive = QString::fromLocal8Bit(FRipper.DriveID).trimmed();
    log.ReadOffset = FRipper.ReadOffset;
    log.Settings = RipLogSettings(FRipper, Format);
    log.Verifier = Verifier;
    log.Unverified = Unverified;
    log.DiscCtdb = FDiscCtdb;
    log.DiscCtdbCrc = FDiscCtdbCrc;
    // A log that cannot be written costs the user no track: it is told, and the files stay.
    try {
        FLogFile = WriteRipLog(folder, RipLogTitle(FRipper, outcomes),
                               RipLogText(FRipper, log, outcomes), FLogProblem);
    } catch (const std::exception& e) {
        FLogProblem = Message(e);
    }
}

int DatabaseIndexOf(const TCDRIP& ripper, int tocIndex)
{
    const auto& tracks = ripper.Tracks;
    if (tocIndex < 0 || size_t(tocIndex) >= tracks.size() ||
        tracks[size_t(tocIndex)].second->TrackNo <= 0)
        return -1;
    int index = 0;
    for (int i = 0; i < tocIndex; ++i)
        index += ripper.IsAudioTrack(i) && tracks[size_t(i)].second->TrackNo > 0 ? 1 : 0;
    return index;
}

void VerifyOutcome(TTrackOutcome& outcome, const TDiscVerifier& verifier)
{
    if (!outcome.Checksums)
        return;
    const TTrackChecksums& sums = *outcome.Checksums;
    const int index = outcome.DatabaseIndex;
    if (index >= 0 && verifier.AccurateRipAnswered())
        outcome.AccurateRip =
            verifier.AccurateRip(index, sums.AccurateRipV1(), sums.AccurateRipV2());
    if (index >= 0 && verifier.CtdbAnswered())
        outcome.Ctdb = verifier.Ctdb(index, sums.CtdbCrc());
    // A hidden track is in neither database: said so, rather than nothing.
    if (index < 0 && (verifier.AccurateRipAnswered() || verifier.CtdbAnswered()))
        outcome.AccurateRip = TArVerdict();
    outcome.Verdict = TDiscVerifier::Words(outcome.AccurateRip, outcome.Ctdb);
}

std::optional<std::pair<uint32_t, TCtdbVerdict>>
VerifyAcrossTracks(std::vector<TTrackOutcome>& outcomes, const TDiscVerifier& verifier,
                   int audioTracks)
{
    // The tracks made, by their place in the databases.
    std::map<int, const TTrackChecksums*> made;
    for (const TTrackOutcome& outcome : outcomes)
        if (outcome.Status == TTrackStatus::OK && outcome.Checksums && outcome.DatabaseIndex >= 0)
            made[outcome.DatabaseIndex] = &*outcome.Checksums;
    const auto at = [&](int index) -> const TTrackChecksums* {
        const auto found = made.find(index);
        return found == made.end() ? nullptr : found->second;
    };
    for (TTrackOutcome& outcome : outcomes) {
        if (!outcome.AccurateRip || outcome.AccurateRip->Result != TArVerdict::NotAccurate ||
            !outcome.Checksums)
            continue;
        const int i = outcome.DatabaseIndex;
        outcome.AccurateRip = verifier.AccurateRipMoved(i, *outcome.Checksums, at(i - 1), at(i + 1),
                                                        *outcome.AccurateRip);
        outcome.Verdict = TDiscVerifier::Words(outcome.AccurateRip, outcome.Ctdb);
    }
    if (audioTracks == 0 || int(made.size()) != audioTracks || !verifier.CtdbAnswered())
        return std::nullopt;
    std::vector<const TTrackChecksums*> inOrder;
    for (const auto& [index, sums] : made)
        inOrder.push_back(sums);
    const uint32_t crc = TTrackChecksums::CtdbDiscCrc(inOrder);
    return std::pair{crc, verifier.CtdbDisc(crc)};
}

void TRipJob::Verify(TTrackOutcome& outcome, const std::vector<TTrackOutcome>& before)
{
    outcome.DatabaseIndex = DatabaseIndexOf(FRipper, outcome.Track.TocIndex);
    if (!Verifier || !outcome.Checksums)
        return;
    Verifier->WaitReady(VerifyWaitMs);
    VerifyOutcome(outcome, *Verifier);
    if (!outcome.AccurateRip || outcome.AccurateRip->Result != TArVerdict::NotAccurate)
        return;
    // Matching no pressing as read, the track may be of a pressing the database knows at
    // another place: proven now when the move reaches only into the track before, else once
    // the next one is in (VerifyAcrossTracks), and until then not called a mismatch.
    const TTrackChecksums* previous = nullptr;
    for (const TTrackOutcome& earlier : before)
        if (earlier.Status == TTrackStatus::OK && earlier.Checksums &&
            earlier.DatabaseIndex == outcome.DatabaseIndex - 1)
            previous = &*earlier.Checksums;
    const TArVerdict moved = Verifier->AccurateRipMoved(outcome.DatabaseIndex, *outcome.Checksums,
                                                        previous, nullptr, *outcome.AccurateRip);
    if (moved.Result == TArVerdict::OtherPressing) {
        outcome.AccurateRip = moved;
        outcome.Verdict = TDiscVerifier::Words(outcome.AccurateRip, outcome.Ctdb);
    } else if (moved.Sector450Shift && outcome.Verdict == QStringLiteral("not accurate") &&
               (!outcome.Ctdb || outcome.Ctdb->Result != TCtdbVerdict::NotAccurate)) {
        outcome.Verdict = PendingPressing;
    }
}

void TRipJob::VerifyDisc(std::vector<TTrackOutcome>& outcomes)
{
    if (!Verifier)
        return;
    // A track that matched no pressing may be a pressing the database knows at another place.
    const auto disc = VerifyAcrossTracks(outcomes, *Verifier,
                                         IdentifyDisc(DiscTocOf(FRipper.Tracks)).AudioTracks);
    if (disc) {
        FDiscCtdbCrc = disc->first;
        FDiscCtdb = disc->second;
    }
}

QString TTrackOutcome::StatusText() const
{
    switch (Status) {
    case TTrackStatus::OK:
        return Verdict.isEmpty() ? u"OK"_s : u"OK, "_s + Verdict;
    case TTrackStatus::Failed:
        return u"Failed"_s;
    case TTrackStatus::Cancelled:
        return u"Cancelled"_s;
    case TTrackStatus::Kept:
        break;
    }
    return u"Kept"_s;
}

QString TRipJob::Summary(const std::vector<TTrackOutcome>& outcomes)
{
    QStringList lines, mismatches;
    for (const TTrackOutcome& outcome : outcomes) {
        if (outcome.Status == TTrackStatus::Failed || outcome.Status == TTrackStatus::Cancelled)
            lines << outcome.Track.Title.trimmed() + u": "_s + outcome.Cause;
        if (outcome.Mismatch())
            mismatches << outcome.Track.Title.trimmed() + u": "_s + MismatchCause;
    }
    QStringList blocks;
    if (!lines.isEmpty())
        blocks << (lines.size() == 1 ? OneNotMade : SomeNotMade.arg(lines.size())) + u'\n' +
                      lines.join(u'\n');
    if (!mismatches.isEmpty())
        blocks << (mismatches.size() == 1 ? OneMismatch : SomeMismatch.arg(mismatches.size())) +
                      u'\n' + mismatches.join(u'\n');
    return blocks.join(u"\n\n"_s);
}

QString TRipJob::VerdictCounts(const std::vector<TTrackOutcome>& outcomes)
{
    // In the order a user reads them: the good news, the bad, the unknown.
    const QStringList order = {u"accurate"_s, u"not accurate"_s, u"not in database"_s};
    QList<int> counts(order.size(), 0);
    for (const TTrackOutcome& outcome : outcomes) {
        const QString kind = outcome.Verdict.section(u" ("_s, 0, 0);
        const qsizetype at = order.indexOf(kind.startsWith(u"accurate"_s) ? order[0] : kind);
        if (at >= 0)
            ++counts[at];
    }
    QStringList parts;
    for (qsizetype i = 0; i < order.size(); ++i)
        if (counts[i] > 0)
            parts << u"%1 %2"_s.arg(counts[i]).arg(order[i]);
    return parts.join(u", "_s);
}
