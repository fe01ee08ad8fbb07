#pragma once

#include "app/RipJob.h"

#include <QString>

#include <cstdint>
#include <vector>

// How far a whole extraction job has come, worked out from the running track's percentage and
// the tracks' lengths: the track, the job's percentage, the speed in times real time and the time
// left. Times are given by the caller in milliseconds from any fixed point, so the arithmetic
// can be checked without waiting.
class TJobProgress
{
public:
    // The job's tracks, in order, by their length in sectors.
    void Start(const std::vector<int32_t>& sectors);
    // Track `k` (from 1) begins; it may be kept or fail before anything of it is read.
    void TrackBegin(int k);
    // The running track is read from `nowMs` on.
    void ReadBegin(qint64 nowMs);
    // The running track's percentage at `nowMs`.
    void TrackProgress(int percent, qint64 nowMs);
    // The running track ended, made or not: the job is past it.
    void TrackEnd(qint64 nowMs);

    int Track() const { return FTrack; }
    int Total() const { return int(FSectors.size()); }
    // The job's percentage, by sectors: a long track weighs more than a short one.
    int Percent() const;
    // Sectors read per second of reading, in times real time; 0 until it can be told.
    double Speed() const;
    // Seconds until the job is done at the speed so far; negative until it can be told.
    double SecondsLeft() const;
    // "Track 2 of 5, 34% of the job, 8.2x real time, 1:05 left"; the speed and the time left
    // once they can be told.
    QString Text() const;

private:
    // What the running track's percentage stands for.
    double RunningSectors() const;

    std::vector<int32_t> FSectors;
    int FTrack = 0;
    int FPercent = 0;
    // The tracks ended, in sectors; what of them was read and how long reading them took.
    double FEndedSectors = 0;
    double FReadSectors = 0;
    qint64 FReadMs = 0;
    // The running track's read began then (-1: it is not being read); its last report.
    qint64 FReadStartMs = -1;
    qint64 FLastMs = 0;
};

// The message a job's end shows: how many tracks were written and where, what the databases
// said of them, then every track that failed or was cancelled with its cause, the tracks a
// cancel left unbegun, and the tracks the databases contradict. `total` is how many tracks the
// job was asked for; `folder` where it wrote them.
QString JobEndSummary(const std::vector<TTrackOutcome>& outcomes, int total, const QString& folder,
                      bool cancelled);
