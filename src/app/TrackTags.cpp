#include "app/TrackTags.h"

#include "app/globals.h"
#include "cd/CDRIP.h"
#include "net/Release.h"

TDiscTags StoredDiscTags(const TCDRIP& ripper, const QString& discId)
{
    TDiscTags tags;
    if (!discId.isEmpty())
        ReadStoredAlbumInfo(discId, tags.Artist, tags.Album, tags.Year, tags.Genre);
    if (tags.Artist.trimmed().isEmpty())
        tags.Artist = ripper.CDTextPerformer;
    if (tags.Album.trimmed().isEmpty())
        tags.Album = ripper.CDTextAlbum;
    return tags;
}

TFileTags TrackTags(const TCDRIP& ripper, int tocIndex, const QString& title,
                    const TRelease* release, const TDiscTags& disc)
{
    TFileTags tags;
    tags.Title = title.trimmed();
    // The players' track numbers are the disc's; the hidden track before track 1 has none.
    int audioTracks = 0;
    int position = 0; // among the audio tracks, as the databases count them
    for (int i = 0; i < int(ripper.Tracks.size()); ++i) {
        if (!ripper.IsAudioTrack(i) || ripper.Tracks[size_t(i)].second->TrackNo <= 0)
            continue;
        ++audioTracks;
        if (i == tocIndex)
            position = audioTracks;
    }
    if (tocIndex >= 0 && tocIndex < int(ripper.Tracks.size())) {
        const TTrack& track = *ripper.Tracks[size_t(tocIndex)].second;
        tags.TrackNumber = std::max(0, int(track.TrackNo));
        tags.Isrc = track.Isrc.trimmed();
    }
    tags.TrackTotal = audioTracks;

    if (release == nullptr) {
        tags.Artist = disc.Artist.trimmed();
        tags.AlbumArtist = tags.Artist;
        tags.Album = disc.Album.trimmed();
        tags.Date = disc.Year.trimmed();
        tags.Genre = disc.Genre.trimmed();
        return tags;
    }
    tags.AlbumArtist = ReleaseLine(release->Artist);
    tags.Artist = tags.AlbumArtist;
    tags.Album = ReleaseLine(release->Title);
    tags.Date = release->Date.trimmed();
    tags.Genre = ReleaseLine(release->Genre);
    // The ids are MusicBrainz's; a GnuDB "category/discid" is not a release id.
    if (release->Source == QStringLiteral("MusicBrainz") && !release->Stub) {
        tags.ReleaseId = release->Id;
        tags.ReleaseGroupId = release->ReleaseGroupId;
        tags.AlbumArtistIds = release->ArtistIds;
        tags.ArtistIds = release->ArtistIds;
        // As taggers write it, a single disc too ("1/1"); GnuDB knows nothing of sets.
        tags.DiscNumber = release->MediumPosition;
        tags.DiscTotal = release->MediumCount;
    }
    for (const TReleaseTrack& track : release->Tracks) {
        if (track.Position != position || position == 0)
            continue;
        // A compilation's songs each carry their own artist.
        if (!ReleaseLine(track.Artist).isEmpty())
            tags.Artist = ReleaseLine(track.Artist);
        if (!track.ArtistIds.isEmpty())
            tags.ArtistIds = track.ArtistIds;
        tags.RecordingId = track.RecordingId;
        tags.ReleaseTrackId = track.TrackId;
        // The disc's own code is what this pressing carries.
        if (tags.Isrc.isEmpty())
            tags.Isrc = track.Isrc.trimmed();
    }
    return tags;
}
