// The job window's whole-job line and its end message, worked out without a window or a clock.
#include "app/JobProgress.h"

#include <gtest/gtest.h>

namespace {

TTrackOutcome Outcome(const char* title, TTrackStatus status, const char* cause = "",
                      const char* verdict = "")
{
    TTrackOutcome o;
    o.Track.Title = QString::fromUtf8(title);
    o.Status = status;
    o.Cause = QString::fromUtf8(cause);
    o.Verdict = QString::fromUtf8(verdict);
    return o;
}

} // namespace

TEST(JobProgress, WeighsTracksByLengthAndTimesOnlyTheReading)
{
    TJobProgress p;
    // A short track, then one three times as long; a minute of audio is 4500 sectors.
    p.Start({1500, 4500});
    p.TrackBegin(1);
    EXPECT_EQ(p.Text(), QStringLiteral("Track 1 of 2, 0% of the job"));
    // Time spent on a question before the read is not reading time.
    p.ReadBegin(10'000);
    p.TrackProgress(50, 12'500); // 10 s of audio in 2.5 s: 4x
    EXPECT_EQ(p.Percent(), 12);
    EXPECT_DOUBLE_EQ(p.Speed(), 4.0);
    // 5250 sectors are left, 70 s of audio at 4x.
    EXPECT_DOUBLE_EQ(p.SecondsLeft(), 17.5);
    EXPECT_EQ(p.Text(), QStringLiteral("Track 1 of 2, 12% of the job, 4.0x real time, 0:18 left"));
    p.TrackProgress(100, 15'000);
    p.TrackEnd(15'000);
    p.TrackBegin(2);
    EXPECT_EQ(p.Percent(), 25);
    EXPECT_DOUBLE_EQ(p.Speed(), 4.0) << "the speed carries over between tracks";
    p.ReadBegin(60'000);
    p.TrackProgress(100, 75'000);
    EXPECT_EQ(p.Percent(), 100);
    EXPECT_DOUBLE_EQ(p.Speed(), 4.0);
    EXPECT_DOUBLE_EQ(p.SecondsLeft(), 0.0);

    // A track kept or failed before its read still counts as passed; nothing is known yet of
    // the speed, and a job of empty tracks divides by nothing.
    p.Start({750, 750});
    p.TrackBegin(1);
    p.TrackEnd(5'000);
    EXPECT_EQ(p.Percent(), 50);
    EXPECT_EQ(p.Speed(), 0.0);
    EXPECT_LT(p.SecondsLeft(), 0.0);
    p.Start({0});
    p.TrackBegin(1);
    p.ReadBegin(0);
    p.TrackProgress(100, 0);
    EXPECT_EQ(p.Percent(), 0);
    EXPECT_EQ(p.Speed(), 0.0);
}

TEST(JobProgress, EndMessageCountsWhatWasWrittenAndTellsWhatWasNot)
{
    const QString folder = QStringLiteral("/home/u/Music");
    EXPECT_EQ(JobEndSummary({Outcome("A", TTrackStatus::OK, "", "accurate (7)"),
                             Outcome("B", TTrackStatus::OK, "", "not in database")},
                            2, folder, false),
              QStringLiteral("All 2 tracks extracted to /home/u/Music.\n"
                             "The checksum databases found 1 accurate, 1 not in database."));
    EXPECT_EQ(JobEndSummary({Outcome("A", TTrackStatus::OK)}, 1, folder, false),
              QStringLiteral("1 track extracted to /home/u/Music."));

    const QString mixed = JobEndSummary(
        {Outcome("A", TTrackStatus::OK), Outcome("B", TTrackStatus::Failed, "Write error"),
         Outcome("C", TTrackStatus::Cancelled, "cancelled; what was read of it is not kept")},
        5, folder, true);
    EXPECT_TRUE(mixed.startsWith(QStringLiteral("1 of 5 tracks extracted to /home/u/Music.\n"
                                                "2 tracks not begun: the job was cancelled.\n\n")))
        << qPrintable(mixed);
    EXPECT_TRUE(mixed.contains(QStringLiteral("\nB: Write error\n"))) << qPrintable(mixed);
    EXPECT_TRUE(mixed.contains(QStringLiteral("\nC: cancelled"))) << qPrintable(mixed);

    EXPECT_EQ(JobEndSummary({Outcome("A", TTrackStatus::Kept, "/m/A.wav already exists")}, 3,
                            folder, false),
              QStringLiteral("No track was extracted.\n"
                             "1 track kept as its file was already there.\n"
                             "2 tracks not begun: the job ended at a file kept."));
}
