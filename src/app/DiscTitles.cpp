#include "app/DiscTitles.h"

#include "cd/CDRIP.h"

QString DiscRowTitle(const QStringList& albumTitles, int row, const QString& cdTextTitle,
                     const QString& defaultTitle)
{
    const bool inFile = row >= 0 && row < albumTitles.size();
    if (inFile && !albumTitles.at(row).isEmpty())
        return albumTitles.at(row);
    if (!cdTextTitle.isEmpty())
        return cdTextTitle;
    // An entry the file counts but leaves empty still empties the row, as a read always has.
    return inFile ? albumTitles.at(row) : defaultTitle;
}

TAlbumTag ReleaseTag(const TRelease& release, int position)
{
    TAlbumTag tag;
    tag.Artist = ReleaseLine(release.Artist);
    for (const TReleaseTrack& track : release.Tracks) {
        if (track.Position != position)
            continue;
        // A compilation's songs each carry their own artist.
        if (!ReleaseLine(track.Artist).isEmpty())
            tag.Artist = ReleaseLine(track.Artist);
        tag.Track = track;
    }
    tag.Album = ReleaseLine(release.Title);
    tag.Year = release.Year > 0 ? QString::number(release.Year) : QString();
    tag.Genre = ReleaseLine(release.Genre);
    // A stub's id is the disc ID, and GnuDB's are its own: neither names a release.
    if (release.Source == QStringLiteral("MusicBrainz") && !release.Stub) {
        tag.ReleaseId = release.Id;
        tag.ReleaseGroupId = release.ReleaseGroupId;
        tag.AlbumArtistIds = release.ArtistIds;
    } else {
        tag.Track = {};
    }
    tag.Track.Title.clear();
    tag.Track.Artist.clear();
    return tag;
}

int ReleasePosition(const TCDRIP& ripper, int index)
{
    const auto listed = [&](int i) {
        return ripper.IsAudioTrack(i) && ripper.Tracks[size_t(i)].second->TrackNo != 0;
    };
    if (index < 0 || index >= int(ripper.Tracks.size()) || !listed(index))
        return 0;
    int position = 0;
    for (int i = 0; i <= index; ++i)
        position += listed(i) ? 1 : 0;
    return position;
}
