#pragma once

#include "app/OutputFiles.h"
#include "cd/TrackChecksums.h"
#include "mp3/FileTags.h"
#include "net/AccurateRip.h"
#include "net/Ctdb.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TCDRIP;
class TCoverArt;
class TDiscVerifier;
class TLoudness;
class TMP3Info;

// One track a job is asked to make.
struct TRipJobTrack
{
    TRipJobTrack() = default;
    TRipJobTrack(int tocIndex, const QString& title) : TocIndex(tocIndex), Title(title) {}

    int TocIndex = 0; // its place in the table of contents, from 0
    QString Title;    // names the file (unless FileTitle does), and tags an MP3
    // Names the file in place of Title when given: a title from elsewhere made safe for a file
    // name, while the tag keeps the title as it is.
    QString FileTitle;
    TAlbumTag Album; // the rest of an MP3's ID3v1 tag
    // The full tags of an MP3 or FLAC file; an empty title there takes Title. The job adds the
    // encoder, the ReplayGain and the cover.
    TFileTags Tags;
};

enum class TTrackStatus
{
    OK,        // the file is made
    Failed,    // no file is made; Cause says why
    Cancelled, // the job was cancelled while the track was read; no file is made
    Kept       // a file of that name was there and was not to be replaced
};

// What became of one track, for the caller to show.
struct TTrackOutcome
{
    TRipJobTrack Track;
    TTrackStatus Status = TTrackStatus::Failed;
    // The file made, or kept, or the one the track would have made; empty when the title could
    // not name a file.
    QString FileName;
    QString Cause; // why the track failed, was cancelled or kept, in words; empty when OK
    // The audio's checksums, worked out as it went to the file; empty unless OK.
    std::optional<TTrackChecksums> Checksums;
    // What the online databases say of it ("accurate (12)", "not accurate", "not in
    // database"); empty when the job verified nothing, or could ask neither database.
    QString Verdict;
    // Each database's own verdict; empty when it was not asked, or did not answer.
    std::optional<TArVerdict> AccurateRip;
    std::optional<TCtdbVerdict> Ctdb;
    // The track's place among the disc's audio tracks as the databases number them (from 0,
    // a hidden track before track 1 not among them); -1 for the hidden track.
    int DatabaseIndex = -1;
    // What paranoia had to correct or skip while reading the track: the chunks it reported,
    // and for each the sectors it reported ("1000 1005").
    int32_t JitterErrors = 0;
    QStringList JitterLog;
    // Further lines for the track in the rip log, after the checksums: a key and its value.
    QList<std::pair<QString, QString>> LogExtras;
    // The track's ReplayGain, when measured; the album's, when the whole disc was made.
    std::optional<TGain> TrackGain;
    std::optional<TGain> AlbumGain;
    bool Mismatch() const { return Verdict == QStringLiteral("not accurate"); }
    // The row's status: "OK", "OK, accurate (12)", "Failed", "Cancelled", "Kept".
    QString StatusText() const;
};

// The track at `tocIndex` among the audio tracks as the databases number them (from 0); -1 for
// a hidden track before track 1, which is in neither, or an index the table does not have.
int DatabaseIndexOf(const TCDRIP& ripper, int tocIndex);
// Gives an OK outcome (its Checksums and DatabaseIndex set) each database's verdict and the
// row's words, once the verifier is ready.
void VerifyOutcome(TTrackOutcome& outcome, const TDiscVerifier& verifier);
// Once every track is in: the tracks that matched no pressing are checked against pressings at
// another place (their neighbours' audio is what that reaches into), and when `audioTracks`
// outcomes are OK, one for each audio track, the whole disc against the CUETools database.
// Returns the disc's CRC and verdict then.
std::optional<std::pair<uint32_t, TCtdbVerdict>>
VerifyAcrossTracks(std::vector<TTrackOutcome>& outcomes, const TDiscVerifier& verifier,
                   int audioTracks);

enum class TReplaceAnswer
{
    Yes, // replace this file
    No,  // keep it
    All  // replace it and every later one of the job without asking
};

// One extraction job, for the window and the command line alike: the tracks in order, each to a
// WAV, MP3 or FLAC file in the output folder under its title. Every file is written under a hidden
// name and takes its own name only when complete (a second track of one title gets " (2)"), an
// existing file is replaced only as the caller answers, an MP3 gets its ID3v1 title tag and, like
// a FLAC file, its full tags, and each track's outcome is reported. A failed track does not stop
// the job; a cancel does, and the track it interrupts leaves no file.
class TRipJob
{
public:
    // `ripper` reads the disc (its Coder, FlacLevel and output settings as the caller chose
    // them);
    // `tagger` tags MP3 files. Neither is owned; both must outlive the job.
    TRipJob(TCDRIP& ripper, TMP3Info& tagger);
    TRipJob(const TRipJob&) = delete;
    TRipJob& operator=(const TRipJob&) = delete;

    // --- what the job makes ---
    TFileFormat Format = TFileFormat::WAV;
    QString Folder; // the output folder, as OutputFolderPath gives it; made when missing
    // An existing file is asked about through OnReplace; false: replaced without asking. An
    // answer of All sets it false.
    bool ConfirmReplace = true;
    // An answer of No ends the job there, leaving that track and the later ones alone; false:
    // the file is kept, and the job goes on with the next track.
    bool NoEndsJob = false;
    // Given: the disc is looked up in the databases as the job starts, and every track made is
    // compared with them. Not owned.
    TDiscVerifier* Verifier = nullptr;
    // How long the end of a track waits for the databases' answers; they come well within it,
    // or a database that cannot be asked leaves the track unverified.
    int VerifyWaitMs = 15000;
    // Every track of the disc in disc order, titled as the caller shows them, the tracks given
    // to Run among them (by TocIndex). Files are named from these alone, so a track's file is
    // the same whichever tracks are ripped: of two tracks titled "X" the second is "X (2)" even
    // when it is ripped alone, and never replaces the first one's file. Empty: the tracks given
    // to Run stand for the disc.
    std::vector<TRipJobTrack> DiscTracks;
    // How files are named (PatternFileName); Run raises Exception for one NamePatternProblem
    // refuses, before anything is made.
    QString NamePattern = DefaultNamePattern;
    // A log of the job is written into its folder when it ends having made a file (see
    // RipLog.h).
    bool WriteLog = false;
    // Why the job is not verified (a setting), for the log; the verifier tells its own.
    QString Unverified;
    // Measure each track's loudness as it is read and tag the files with their ReplayGain; the
    // album's too, when every audio track of the disc was made in the job.
    bool ReplayGain = false;
    // Given with a MusicBrainz release id: the release's front cover is asked for as the job
    // starts, put into every MP3 and FLAC file and saved as cover.jpg beside them when there is
    // none. Not owned.
    TCoverArt* Cover = nullptr;
    QString CoverRelease;
    // How long the first file waits for the cover before it is made without one.
    int CoverWaitMs = 15000;

    // --- events, on the thread that runs the job; an unbound one is skipped ---
    // Asked before a file is replaced; unbound: No.
    std::function<TReplaceAnswer(const QString& fileName)> OnReplace;
    // Track `k` (from 1) of `total` begins; its file is not named yet. A Cancel here ends the
    // job before the track.
    std::function<void(int k, int total, const TRipJobTrack& track)> OnTrackBegin;
    // The track's file is named, before any question about it.
    std::function<void(const QString& fileName)> OnTrackFile;
    // The track is about to be read: `sectors` long, to `fileName`.
    std::function<void(const QString& fileName, int32_t sectors)> OnTrackRip;
    // The running track's percentage, as the ripper reports it.
    std::function<void(uint16_t percent)> OnProgress;
    std::function<void(const TTrackOutcome& outcome)> OnTrackEnd;

    // Makes `tracks` in order and returns their outcomes: one for each track begun, none for
    // the tracks a cancel or an answer of No left.
    std::vector<TTrackOutcome> Run(const std::vector<TRipJobTrack>& tracks);

    // Ends the job: the running track stops after its current chunk and leaves no file, and no
    // later track begins. From the job's thread: a window message while a track is read, or an
    // event handler between tracks.
    void Cancel();
    bool Cancelled() const { return FCancelled; }
    // The job ended at a question answered No.
    bool AnsweredNo() const { return FAnsweredNo; }
    // The folder of the last track the job worked on; empty when it began none.
    QString LastFolder() const { return FLastFolder; }
    // The CUETools database's verdict on the whole disc, when the job made every audio track
    // and the database answered.
    std::optional<TCtdbVerdict> DiscCtdb() const { return FDiscCtdb; }
    std::optional<uint32_t> DiscCtdbCrc() const { return FDiscCtdbCrc; }
    // The log the job wrote; empty when none, then LogProblem says why when it failed.
    QString LogFile() const { return FLogFile; }
    QString LogProblem() const { return FLogProblem; }
    // What kept the files from having all their tags (no cover, the album's gain not written),
    // a sentence each, for the job to say once; empty when nothing did.
    QStringList TagProblems() const { return FTagProblems; }

    // The end message: every track that failed or was cancelled, with its cause, a line each
    // under one heading, then every track whose checksums the databases contradict; empty when
    // there is none.
    static QString Summary(const std::vector<TTrackOutcome>& outcomes);
    // "4 accurate, 1 not accurate, 2 not in database": the verdicts counted; empty when none.
    static QString VerdictCounts(const std::vector<TTrackOutcome>& outcomes);

private:
    void Verify(TTrackOutcome& outcome, const std::vector<TTrackOutcome>& before);
    void VerifyDisc(std::vector<TTrackOutcome>& outcomes);
    void WriteJobLog(const QString& folder, const std::vector<TTrackOutcome>& outcomes);
    // The file of a track under NamePattern, as PatternFileName gives it.
    QStringList FileNameOf(const TRipJobTrack& track) const;
    // The file (folders and name, without extension) of every audio track of `disc`, by
    // TocIndex, each told apart from the others as `files` compares names.
    std::map<int, QStringList> DiscFileNames(const std::vector<TRipJobTrack>& disc,
                                             const TOutputFiles& files) const;
    void TagFile(const QString& path, const QString& name, const TRipJobTrack& track,
                 TTrackOutcome& outcome);
    void Finish(TOutputFiles& files, std::vector<TTrackOutcome>& outcomes);
    void WaitForCover();

    TCDRIP& FRipper;
    TMP3Info& FTagger;
    std::atomic<bool> FCancelled{false};
    bool FAnsweredNo = false;
    QString FLastFolder;
    std::optional<TCtdbVerdict> FDiscCtdb;
    std::optional<uint32_t> FDiscCtdbCrc;
    QString FLogFile;
    QString FLogProblem;
    QStringList FTagProblems;
    bool FCoverAwaited = false;
    // The loudness of each track made, by its outcome's place, for the album's gain.
    std::vector<std::pair<size_t, std::shared_ptr<TLoudness>>> FLoudness;
};
