#pragma once

#include "app/RipJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

class TCDRIP;
class TDiscVerifier;

// The rip log: a plain-text record of one job, written beside its files, that says what was
// read, how, and what the checksum databases made of it. Its layout is stable (the manual
// documents it): "Key: value" lines in sections, every track in a "Track NN" section, a
// "Summary:" line, and last a "Log checksum: SHA-256 <hex>" line over every byte before it, so
// an edited log shows.

// What the log says of the job besides its tracks.
struct TRipLogJob
{
    QDateTime When; // when the job ended
    QString Drive;  // the drive's identification text, or the image's name
    int32_t ReadOffset = 0;
    QStringList Settings; // "Format: WAV", "Paranoia: ...": the settings that change the audio
    // Given when the job compared its tracks with the databases.
    const TDiscVerifier* Verifier = nullptr;
    QString Unverified; // why the databases were not asked, when they were not
    std::optional<TCtdbVerdict> DiscCtdb;
    std::optional<uint32_t> DiscCtdbCrc;
};

// The settings lines of `ripper`'s job, its coder's when `mp3`.
QStringList RipLogSettings(const TCDRIP& ripper, TFileFormat format);

// The whole log, its checksum line included.
QString RipLogText(const TCDRIP& ripper, const TRipLogJob& job,
                   const std::vector<TTrackOutcome>& outcomes);

// The per-track line a terminal shows after a job, as the log gives it: "01 Title: OK,
// accurate (7) | AccurateRip v1 ... ".
QStringList RipLogTrackLines(const std::vector<TTrackOutcome>& outcomes);

// The name the log takes: the album's title, else the disc's section, made fit for a file
// name.
QString RipLogTitle(const TCDRIP& ripper, const std::vector<TTrackOutcome>& outcomes);

// Writes `text` into `folder` as `title`.log, or "`title` (2).log" and on when a file of that
// name is there (never replaced): written under a hidden name and renamed when complete.
// Returns the file's path; empty with `error` in words when it could not be written.
QString WriteRipLog(const QString& folder, const QString& title, const QString& text,
                    QString& error);

// Whether `text` is a log as it was written: its last line is a checksum line and the
// checksum is that of everything before it. False with `why` in words otherwise.
bool CheckRipLog(const QByteArray& text, QString& why);
