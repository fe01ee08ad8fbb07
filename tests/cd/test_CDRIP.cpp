// The ripper component's drive, table-of-contents and playback half, against a scripted library.
#include "cd/CDRIP.h"
#include "mp3/LameCoder.h"
#include "support/FakeCDRip.h"

#include <gtest/gtest.h>

namespace {

QStringList Names(std::initializer_list<const char*> names)
{
    QStringList list;
    for (const char* n : names)
        list << QString::fromLatin1(n);
    return list;
}

class CDRIPTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Lib.Drives.push_back(TFakeCDRip::MakeDrive("TEST DRIVE A 1.0", {0, 18000}, 30000));
        // Drive 1 carries one flag value per table entry; the tests expect its third track to read
        // as Data and its first two as audio.
        Lib.Drives.push_back(
            TFakeCDRip::MakeDrive("TEST DRIVE B 2.0", {0, 4500, 4574}, 9000, {0x10, 0x10, 0x14}));
    }
    TFakeCDRip Lib;
};

TEST_F(CDRIPTest, ConstructionReadsTheActiveDrive)
{
    // These values are set on the fake before construction because the constructor reads them
    // once; changing them afterwards would not show up in these fields.
    Lib.Drives[0].Params.nDriveSpeed = 24;
    Lib.Drives[0].Params.nOutputFormat = MONO22050;
    // These are the drive table's positional fields. The checks below show the order DriveType,
    // ReadMethod, SetSpeed, Endian, EnableMode, Density, Atapi, with -1 read as true.
    Lib.Drives[0].Params.DriveTable = {3, 2, 1, 1, 1, 777, -1};
    TCDRIP rip(nullptr, &Lib);

    EXPECT_EQ(rip.Version, QStringLiteral("115"));
    EXPECT_STREQ(rip.DriveID, "TEST DRIVE A 1.0");
    EXPECT_EQ(rip.Speed, 24);
    EXPECT_EQ(rip.OutputFormat(), MONO22050);
    EXPECT_EQ(rip.DriveTable.DriveType, IBM);
    EXPECT_EQ(rip.DriveTable.ReadMethod, READNEC);
    EXPECT_EQ(rip.DriveTable.SetSpeed, SPEEDMMC);
    EXPECT_EQ(rip.DriveTable.Endian, LITTLEENDIAN);
    EXPECT_EQ(rip.DriveTable.EnableMode, ENABLESTD);
    EXPECT_EQ(rip.DriveTable.Density, 777);
    EXPECT_TRUE(rip.DriveTable.Atapi);
    EXPECT_TRUE(rip.JitterCorrect());
    EXPECT_EQ(rip.CDRomNum(), 0);
    EXPECT_EQ(rip.JitterErrors, 0);

    // ASSERT stops the test here, so the indexing into Tracks below cannot run past a short list.
    ASSERT_EQ(rip.TrackCount, 2);
    ASSERT_EQ(rip.Tracks.size(), 2u);
    EXPECT_EQ(rip.Tracks[0].first, QStringLiteral("Track01"));
    EXPECT_EQ(rip.Tracks[1].first, QStringLiteral("Track02"));
    const TTrack& t = *rip.Tracks[1].second;
    EXPECT_EQ(t.TrackNo, 2);
    EXPECT_EQ(t.StartSector, 18000);
    EXPECT_EQ(t.EndSector, 29999); // the lead-out's start minus one
    EXPECT_EQ(t.TrackType, QStringLiteral("Audio"));

    // The order the library expects: version, init, the drive, its table of contents.
    EXPECT_EQ(Lib.CallLog.mid(0, 6),
              Names({"CR_GetCDRipVersion", "CR_Init", "CR_GetCDROMParameters", "CR_GetActiveCDROM",
                     "CR_ReadToc", "CR_GetNumTocEntries"}));
    // There are three entries, the two tracks plus the lead-out, and each is fetched once.
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_GetTocEntry")), 3);
}

TEST_F(CDRIPTest, FailedInitReadsNothing)
{
    // When init fails, the constructor stops before touching the drive, so neither the parameters
    // nor the table are requested.
    Lib.InitStatus = cdrip::CDEX_ERROR;
    TCDRIP rip(nullptr, &Lib);
    EXPECT_EQ(rip.TrackCount, 0);
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_GetCDROMParameters")), 0);
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_ReadToc")), 0);
}

TEST_F(CDRIPTest, EmptyOrUnreadableDiscGivesAnEmptyTable)
{
    Lib.Drives[0].ReadTocStatus = cdrip::CDEX_ERROR;
    TCDRIP rip(nullptr, &Lib);
    EXPECT_TRUE(rip.Tracks.empty());
    EXPECT_EQ(rip.TrackCount, 0);
    // With no tracks the identifier keeps its six-digit form. An out-of-range duration falls back
    // to a two-digit "00:00", unlike the single-digit minutes of real tracks.
    EXPECT_EQ(rip.GetDiscID(), QStringLiteral("000000"));
    EXPECT_EQ(rip.GetTrackDuration(0), QStringLiteral("00:00"));
    EXPECT_FALSE(rip.IsAudioTrack(0));

    Lib.Drives[0].ReadTocStatus = cdrip::CDEX_OK;
    Lib.Drives[0].Toc = {{0, 0x10, 0xAA, {}}}; // only a lead-out: no tracks
    // Selecting the same drive again rereads the table, which is how the changed Toc reaches the
    // object.
    rip.SetCDRomNum(0);
    EXPECT_EQ(rip.TrackCount, 0);
}

TEST_F(CDRIPTest, ExceptionsWhileReadingBecomeInitializationFailure)
{
    // An exception thrown by the library during construction reaches the caller as ECDRIPError
    // with a fixed message.
    Lib.ThrowOnReadToc = true;
    try {
        TCDRIP rip(nullptr, &Lib);
        FAIL() << "no exception";
    } catch (const ECDRIPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Initialization failure"));
    }
    Lib.ThrowOnReadToc = false;
    TCDRIP rip(nullptr, &Lib);
    // The same wrapping applies after construction, when a drive change rereads the table.
    Lib.ThrowOnReadToc = true;
    EXPECT_THROW(rip.SetCDRomNum(1), ECDRIPError);
}

TEST_F(CDRIPTest, ChangingDriveReadsItsParametersAndTable)
{
    TCDRIP rip(nullptr, &Lib);
    rip.SetCDRomNum(1);
    EXPECT_EQ(rip.CDRomNum(), 1);
    EXPECT_STREQ(rip.DriveID, "TEST DRIVE B 2.0");
    ASSERT_EQ(rip.TrackCount, 3);
    EXPECT_EQ(rip.Tracks[2].second->TrackType, QStringLiteral("Data"));
    EXPECT_TRUE(rip.IsAudioTrack(1));
    EXPECT_FALSE(rip.IsAudioTrack(2));
    EXPECT_FALSE(rip.IsAudioTrack(3));
    // Track numbers past the count and negative numbers are not audio.
    EXPECT_FALSE(rip.IsAudioTrack(-1));

    // A drive the library refuses keeps the old number and identification, but the table is read
    // again all the same.
    Lib.ClearLog();
    rip.SetCDRomNum(7);
    EXPECT_EQ(rip.CDRomNum(), 1);
    EXPECT_STREQ(rip.DriveID, "TEST DRIVE B 2.0");
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_ReadToc")), 1);
    EXPECT_EQ(rip.TrackCount, 3);

    // Selection succeeds here but reading the parameters fails, and the number stays at the old
    // drive.
    Lib.GetParamsStatus = cdrip::CDEX_ERROR;
    rip.SetCDRomNum(0);
    EXPECT_EQ(rip.CDRomNum(), 1); // selected, but its parameters could not be read
}

TEST_F(CDRIPTest, NinetyNineTracksAreNamedTrack01ToTrack99)
{
    std::vector<int32_t> starts;
    for (int i = 0; i < 99; ++i)
        starts.push_back(i * 100);
    // Tracks start at 0, 100, ..., 9800 with the lead-out at 9900, and their names are padded to
    // two digits.
    Lib.Drives[0] = TFakeCDRip::MakeDrive("BIG", starts, 9900);
    TCDRIP rip(nullptr, &Lib);
    ASSERT_EQ(rip.TrackCount, 99);
    EXPECT_EQ(rip.Tracks[0].first, QStringLiteral("Track01"));
    EXPECT_EQ(rip.Tracks[8].first, QStringLiteral("Track09"));
    EXPECT_EQ(rip.Tracks[9].first, QStringLiteral("Track10"));
    EXPECT_EQ(rip.Tracks[98].first, QStringLiteral("Track99"));
    // The last track ends one sector before the lead-out: 9900 - 1 = 9899.
    EXPECT_EQ(rip.Tracks[98].second->EndSector, 9899);
}

TEST_F(CDRIPTest, DurationsRoundDownToWholeSeconds)
{
    // 4500 sectors, 74 sectors, 12:30 and 4:05 plus a frame.
    Lib.Drives[0] = TFakeCDRip::MakeDrive("D", {0, 4500, 4574, 4574 + 56250},
                                          4574 + 56250 + 4 * 4500 + 5 * 75 + 1);
    // At 75 sectors a second, 4500 sectors are 60 s ("1:00") and 74 sectors are under a second
    // ("0:00"). 56250 sectors are 750 s ("12:30"), and 18376 are 245 s plus one frame ("4:05").
    // Index 4 is past the four tracks.
    TCDRIP rip(nullptr, &Lib);
    EXPECT_EQ(rip.GetTrackDuration(0), QStringLiteral("1:00"));
    EXPECT_EQ(rip.GetTrackDuration(1), QStringLiteral("0:00"));
    EXPECT_EQ(rip.GetTrackDuration(2), QStringLiteral("12:30"));
    EXPECT_EQ(rip.GetTrackDuration(3), QStringLiteral("4:05"));
    EXPECT_EQ(rip.GetTrackDuration(4), QStringLiteral("00:00"));

    // A table whose next entry starts before this one is not shown as a negative time (row 1:
    // the sectors before a first track this late are a hidden track's, row 0).
    Lib.Drives[0] = TFakeCDRip::MakeDrive("D", {5000}, 100);
    rip.SetCDRomNum(0);
    // The lead-out at 100 comes before the only track at 5000, so two rows come back. Row 1 ends
    // before it starts, and its duration is held at "0:00".
    ASSERT_EQ(rip.Tracks.size(), 2u);
    EXPECT_EQ(rip.GetTrackDuration(1), QStringLiteral("0:00"));
}

TEST_F(CDRIPTest, DiscIdentifier)
{
    TCDRIP rip(nullptr, &Lib);
    EXPECT_EQ(rip.GetDiscID(), QStringLiteral("040400"));

    Lib.Drives[0] = TFakeCDRip::MakeDrive("D", {0}, 1000);
    rip.SetCDRomNum(0);
    // A single track at 0 gives p = 150, that is 0 minutes, 2 seconds and 0 frames, or 0x200.
    // Adding the start of 0 gives "000200".
    EXPECT_EQ(rip.GetDiscID(), QStringLiteral("000200"));

    // A single track adds its start sector; the sum is upper-case hex.
    Lib.Drives[0] = TFakeCDRip::MakeDrive("D", {300000}, 310000);
    rip.SetCDRomNum(0);
    const uint32_t p = 300150;
    // p is the start plus 150 sectors. The value packs minutes, seconds and frames into separate
    // bytes before the start sector is added.
    const uint32_t expected = (p / 4500) * 65536 + ((p / 75) % 60) * 256 + p % 75 + 300000;
    EXPECT_EQ(rip.GetDiscID(),
              QString::number(expected, 16).toUpper().rightJustified(6, QLatin1Char('0')));
    EXPECT_EQ(rip.GetDiscID(), rip.GetDiscID().toUpper());
}

TEST_F(CDRIPTest, OnlyJitterAndOutputFormatReachTheParameterBlock)
{
    TCDRIP rip(nullptr, &Lib);
    // Speed and the drive-table fields change only on the object. ApplyParameters is expected to
    // ignore them and send the values it read from the drive.
    rip.Speed = 4;
    rip.DriveTable.DriveType = SONY;
    rip.DriveTable.Density = 5;
    ASSERT_TRUE(rip.ApplyParameters());
    EXPECT_EQ(Lib.LastSetParams.nDriveSpeed, 48);
    EXPECT_EQ(Lib.LastSetParams.DriveTable.DriveType, GENERIC);
    // A copy: the packed field itself is not aligned for a reference.
    const int32_t density = Lib.LastSetParams.DriveTable.nDensity;
    EXPECT_EQ(density, 0x1000000);
    // Jitter correction is sent as -1 for true and 0 for false.
    EXPECT_EQ(Lib.LastSetParams.bJitterCorrection, -1);
    EXPECT_STREQ(Lib.LastSetParams.lpszCDROMID, "TEST DRIVE A 1.0");

    rip.SetJitterCorrect(false);
    rip.SetOutputFormat(STEREO11025);
    ASSERT_TRUE(rip.ApplyParameters());
    EXPECT_EQ(Lib.LastSetParams.bJitterCorrection, 0);
    EXPECT_EQ(Lib.LastSetParams.nOutputFormat, STEREO11025);
    rip.SetJitterCorrect(true);
    ASSERT_TRUE(rip.ApplyParameters());
    EXPECT_EQ(Lib.LastSetParams.bJitterCorrection, -1);

    // A failing status only makes the call return false. Only a thrown exception becomes
    // ECDRIPError with its own message.
    Lib.SetParamsStatus = cdrip::CDEX_ERROR;
    EXPECT_FALSE(rip.ApplyParameters());
    Lib.ThrowOnSetParams = true;
    try {
        rip.ApplyParameters();
        FAIL() << "no exception";
    } catch (const ECDRIPError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error setting parameters"));
    }
}

TEST_F(CDRIPTest, OutputFormatSetsTheCodersModeAndRate)
{
    TCDRIP rip(nullptr, &Lib);
    // The coder starts in a mode and rate that no output format produces. The checks after
    // SetCoder therefore prove the current format is pushed into a newly attached coder at once.
    TLameCoder coder;
    coder.SetMode(JSTEREO);
    coder.SetSampleRate(48000);
    rip.SetCoder(&coder);
    EXPECT_EQ(rip.Coder(), &coder);
    EXPECT_EQ(coder.Mode(), STEREO);
    EXPECT_EQ(coder.SampleRate(), 44100u);

    // Each row pairs an output format with the mode and sample rate it should set on the attached
    // coder.
    const struct
    {
        TOutputFormat Format;
        TLameMode Mode;
        uint32_t Rate;
    } rows[] = {{MONO44100, MONO, 44100}, {STEREO22050, STEREO, 22050},
                {MONO22050, MONO, 22050}, {STEREO11025, STEREO, 11025},
                {MONO11025, MONO, 11025}, {STEREO44100, STEREO, 44100}};
    for (const auto& row : rows) {
        rip.SetOutputFormat(row.Format);
        EXPECT_EQ(rip.OutputFormat(), row.Format);
        EXPECT_EQ(coder.Mode(), row.Mode) << int(row.Format);
        EXPECT_EQ(coder.SampleRate(), row.Rate) << int(row.Format);
    }

    // The block is one for the process: another instance's change stays in it when this one is
    // set to the value it already holds, yet mode and rate are applied again.
    TCDRIP other(nullptr, &Lib);
    other.SetOutputFormat(MONO11025);
    coder.SetMode(DUALCHANNEL);
    // rip already holds STEREO44100 from the loop. The call still resets the coder from
    // DUALCHANNEL to STEREO, while the block keeps other's MONO11025.
    rip.SetOutputFormat(STEREO44100);
    EXPECT_EQ(coder.Mode(), STEREO);
    rip.ApplyParameters();
    EXPECT_EQ(Lib.LastSetParams.nOutputFormat, MONO11025);
    // A value that differs from rip's last setting does reach the shared block.
    rip.SetOutputFormat(MONO44100);
    rip.ApplyParameters();
    EXPECT_EQ(Lib.LastSetParams.nOutputFormat, MONO44100);

    // The coder is not owned, and a destroyed coder is forgotten rather than dangling.
    {
        TLameCoder shortLived;
        rip.SetCoder(&shortLived);
    }
    // Once the coder is destroyed the pointer is reset, and the format change below must not touch
    // the destroyed object.
    EXPECT_EQ(rip.Coder(), nullptr);
    rip.SetOutputFormat(MONO44100);
}

TEST_F(CDRIPTest, PlaybackRequestsPassThrough)
{
    TCDRIP rip(nullptr, &Lib);
    // These are the fixture's two drives.
    EXPECT_EQ(rip.GetDriveCount(), 2);
    rip.PlayTrack(3);
    EXPECT_EQ(Lib.LastPlayTrack, 3);
    rip.PauseCD(true);
    // Booleans go to the library as -1 and 0.
    EXPECT_EQ(Lib.LastPause, -1);
    rip.PauseCD(false);
    EXPECT_EQ(Lib.LastPause, 0);
    rip.EjectCD(true);
    EXPECT_EQ(Lib.LastEject, -1);
    rip.StopPlay();
    EXPECT_EQ(Lib.Count(QStringLiteral("CR_StopPlayTrack")), 1);
}

TEST_F(CDRIPTest, IsPlayingWhenThePositionMovesByTenOrMore)
{
    TCDRIP rip(nullptr, &Lib);
    Lib.PlayAbsolute = 9;
    // The first reading is compared with a stored 0. A move of 9 is below the threshold of ten.
    EXPECT_FALSE(rip.IsPlaying()); // compared with 0 at first
    Lib.PlayAbsolute = 19;
    EXPECT_TRUE(rip.IsPlaying());
    EXPECT_FALSE(rip.IsPlaying()); // standing still
    Lib.PlayAbsolute = 5;
    // Movement counts by distance, so going from 19 back to 5 reports playing.
    EXPECT_TRUE(rip.IsPlaying()); // a jump back counts too
    // A failed position query reports not playing, even though the value changed by far more than
    // ten.
    Lib.PlayPositionStatus = cdrip::CDEX_ERROR;
    Lib.PlayAbsolute = 500;
    EXPECT_FALSE(rip.IsPlaying()); // no answer is not movement
}

} // namespace
