#pragma once

#include "mp3/FileTags.h"

#include <QString>

class TCDRIP;
struct TRelease;

// What the files of a disc are tagged with besides their titles, gathered once per job.
struct TDiscTags
{
    // The disc's artist, album, year and genre: from the album information file's section,
    // else from the disc's CD-Text.
    QString Artist;
    QString Album;
    QString Year;
    QString Genre;
};

// The disc's stored album information for disc `discId`, with the CD-Text of `ripper` filling
// what the album file has not.
TDiscTags StoredDiscTags(const TCDRIP& ripper, const QString& discId);

// The full tags of the track at `tocIndex` of the disc in `ripper`, titled `title`: its number
// and the disc's count of audio tracks from the table of contents, its ISRC from the disc (else
// the release's), the rest from `release` (a looked-up MusicBrainz or GnuDB release; the
// MusicBrainz ids and the disc number come only from there) or, without one, from `disc`. What
// nothing gives stays empty.
TFileTags TrackTags(const TCDRIP& ripper, int tocIndex, const QString& title,
                    const TRelease* release, const TDiscTags& disc);
