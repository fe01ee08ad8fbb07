/*
 * Tracks how far an extraction job has come, weighting each track by its length in sectors. Start
 * resets the object. Then, for each track, TrackBegin, optionally ReadBegin and TrackProgress, and
 * TrackEnd are called in that order. The queries add the ended tracks' sectors to the running
 * track's share. Speed counts only time spent reading, and the time left follows from it.
 * JobEndSummary builds the end message from the tracks' outcomes, adding the verdict counts and
 * details that TRipJob provides.
 */
#include "app/JobProgress.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Audio plays at 75 sectors a second, so sectors read per second divided by this gives times real
// time.
constexpr double SectorsPerSecond = 75.0;
// Less reading than this tells nothing steady about the speed.
constexpr qint64 MinReadMs = 500;

QString Clock(double seconds)
{
    // Rounds up, so a fraction of a second shows as a whole one. A negative or non-finite input,
    // such as SecondsLeft's -1, shows as 0:00. For example, 3725.2 becomes 3726, which shows as
    // "1:02:06".
    const qint64 s = std::isfinite(seconds) && seconds > 0 ? qint64(std::ceil(seconds)) : 0;
    if (s >= 3600)
        return u"%1:%2:%3"_s.arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return u"%1:%2"_s.arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString Tracks(int n)
{
    return n == 1 ? u"1 track"_s : u"%1 tracks"_s.arg(n);
}

} // namespace

void TJobProgress::Start(const std::vector<int32_t>& sectors)
{
    *this = TJobProgress();
    FSectors = sectors;
}

void TJobProgress::TrackBegin(int k)
{
    // Clamping keeps FSectors[FTrack - 1] in range; 0 means no track is running.
    FTrack = std::clamp(k, 0, Total());
    FPercent = 0;
    // -1 stays until ReadBegin, so a track kept or failed before any reading adds nothing to the
    // speed.
    FReadStartMs = -1;
}

void TJobProgress::ReadBegin(qint64 nowMs)
{
    FReadStartMs = nowMs;
    FLastMs = nowMs;
}

void TJobProgress::TrackProgress(int percent, qint64 nowMs)
{
    FPercent = std::clamp(percent, 0, 100);
    // A time before the read began is held at the start, so the elapsed time never goes negative.
    if (FReadStartMs >= 0)
        FLastMs = std::max(nowMs, FReadStartMs);
}

void TJobProgress::TrackEnd(qint64 nowMs)
{
    if (FTrack <= 0)
        return;
    if (FReadStartMs >= 0) {
        // Only the part that was read feeds the speed, while the whole track counts toward the
        // job's progress.
        FReadMs += std::max(nowMs, FReadStartMs) - FReadStartMs;
        FReadSectors += RunningSectors();
    }
    FEndedSectors += FSectors[size_t(FTrack - 1)];
    FPercent = 0;
    FReadStartMs = -1;
}

double TJobProgress::RunningSectors() const
{
    if (FTrack <= 0)
        return 0;
    // For example, a 20000-sector track at 34% stands for 6800 sectors.
    return FSectors[size_t(FTrack - 1)] * FPercent / 100.0;
}

int TJobProgress::Percent() const
{
    double all = 0;
    // A negative length counts as zero.
    for (int32_t s : FSectors)
        all += std::max(s, 0);
    if (all <= 0)
        return 0;
    const double done = FEndedSectors + (FReadStartMs >= 0 ? RunningSectors() : 0);
    return std::clamp(int(done * 100 / all), 0, 100);
}

double TJobProgress::Speed() const
{
    double read = FReadSectors;
    qint64 ms = FReadMs;
    if (FReadStartMs >= 0) {
        read += RunningSectors();
        ms += FLastMs - FReadStartMs;
    }
    // For example, 15000 sectors read in 20000 ms is 200 seconds of audio in 20 seconds, so 10x.
    if (ms < MinReadMs || read <= 0)
        return 0;
    return read / SectorsPerSecond / (ms / 1000.0);
}

double TJobProgress::SecondsLeft() const
{
    const double speed = Speed();
    // -1 tells Text and other callers that the time left is not known yet.
    if (speed <= 0)
        return -1;
    double left = 0;
    for (int32_t s : FSectors)
        left += std::max(s, 0);
    left -= FEndedSectors + (FReadStartMs >= 0 ? RunningSectors() : 0);
    return std::max(left, 0.0) / SectorsPerSecond / speed;
}

QString TJobProgress::Text() const
{
    QString text = u"Track %1 of %2, %3% of the job"_s.arg(FTrack).arg(Total()).arg(Percent());
    if (const double speed = Speed(); speed > 0)
        text += u", %1x real time, %2 left"_s.arg(speed, 0, 'f', 1).arg(Clock(SecondsLeft()));
    return text;
}

QString JobEndSummary(const std::vector<TTrackOutcome>& outcomes, int total, const QString& folder,
                      bool cancelled)
{
    int written = 0, kept = 0;
    for (const TTrackOutcome& outcome : outcomes) {
        // Only OK counts as written and only Kept as kept; any other status counts in neither.
        written += outcome.Status == TTrackStatus::OK ? 1 : 0;
        kept += outcome.Status == TTrackStatus::Kept ? 1 : 0;
    }
    QStringList head;
    if (written == 0)
        head << u"No track was extracted."_s;
    else if (written == total)
        head << u"%1 extracted to %2."_s.arg(written == 1 ? Tracks(1) : u"All "_s + Tracks(total),
                                             folder);
    else
        head << u"%1 of %2 extracted to %3."_s.arg(written).arg(Tracks(total), folder);
    if (const QString verdicts = TRipJob::VerdictCounts(outcomes); !verdicts.isEmpty())
        head << u"The checksum databases found %1."_s.arg(verdicts);
    if (kept > 0)
        head << u"%1 kept as %2 already there."_s.arg(
            Tracks(kept), kept == 1 ? u"its file was"_s : u"their files were"_s);
    // When there are fewer outcomes than tracks asked for, the rest were never begun; the
    // cancelled flag picks the stated cause.
    if (const int unbegun = total - int(outcomes.size()); unbegun > 0)
        head << u"%1 not begun: %2."_s.arg(Tracks(unbegun),
                                           cancelled ? u"the job was cancelled"_s
                                                     : u"the job ended at a file kept"_s);
    const QString details = TRipJob::Summary(outcomes);
    return details.isEmpty() ? head.join(u'\n') : head.join(u'\n') + u"\n\n"_s + details;
}
