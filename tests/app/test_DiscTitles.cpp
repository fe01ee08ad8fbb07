// Which track of a looked-up release a row is, and what its file's tag takes from the release.
#include "app/DiscTitles.h"

#include "cd/CDRIP.h"
#include "support/FakeCDRip.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Audio hidden before track 1 and a data track after the music are in no release's track list:
// the release's first track titles track 1, never the hidden row before it.
TEST(DiscTitles, ReleasePositionsCountTheListedAudioTracks)
{
    TFakeCDRip lib;
    lib.Drives.push_back(
        TFakeCDRip::MakeDrive("D", {5000, 9000, 13000, 17000}, 30000, {0x10, 0x10, 0x10, 0x14}));
    TCDRIP ripper(nullptr, &lib);
    ASSERT_EQ(ripper.Tracks.size(), 5u);
    ASSERT_EQ(ripper.Tracks[0].second->TrackNo, 0);
    std::vector<int> positions;
    for (int i = 0; i < 6; ++i)
        positions.push_back(ReleasePosition(ripper, i));
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 0, 0}));
}

// MusicBrainz's ids go to the tags only from a reviewed MusicBrainz release: a stub's id is a
// disc ID, and GnuDB's are its own.
TEST(DiscTitles, ReleaseTagsCarryMusicBrainzIdsOnlyFromReleases)
{
    TRelease release;
    release.Source = u"MusicBrainz"_s;
    release.Id = u"rel"_s;
    release.ReleaseGroupId = u"group"_s;
    release.Artist = u"Various"_s;
    release.Title = u"Mix"_s;
    release.Year = 2001;
    TReleaseTrack track;
    track.Position = 2;
    track.Artist = u"Solo"_s;
    track.RecordingId = u"rec"_s;
    release.Tracks = {track};
    const TAlbumTag second = ReleaseTag(release, 2);
    EXPECT_EQ(second.Artist, u"Solo"_s);
    EXPECT_EQ(second.Year, u"2001"_s);
    EXPECT_EQ(second.ReleaseId, u"rel"_s);
    EXPECT_EQ(second.Track.RecordingId, u"rec"_s);
    EXPECT_EQ(ReleaseTag(release, 1).Artist, u"Various"_s);
    EXPECT_TRUE(ReleaseTag(release, 1).Track.RecordingId.isEmpty());

    release.Stub = true;
    EXPECT_TRUE(ReleaseTag(release, 2).ReleaseId.isEmpty());
    EXPECT_TRUE(ReleaseTag(release, 2).Track.RecordingId.isEmpty());
}
