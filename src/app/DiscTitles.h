#pragma once

#include "app/OutputFiles.h"
#include "net/Release.h"

#include <QString>
#include <QStringList>

class TCDRIP;

// The title row `row` of a disc gets when the disc is loaded. `albumTitles` is what the album
// information file gave for the disc (ReadAlbumInfo's TrackNames); `cdTextTitle` the disc's
// own CD-Text title for the row's track (empty for a data track or a disc without CD-Text);
// `defaultTitle` what the row holds otherwise ("Track01", ...). A title stored in the album
// information file always wins; the disc's own title fills the rows the file says nothing
// about, so a disc with CD-Text shows real titles before anyone has typed them.
QString DiscRowTitle(const QStringList& albumTitles, int row, const QString& cdTextTitle,
                     const QString& defaultTitle);

// The album fields, and MusicBrainz's ids, an MP3 of track `position` (from 1, on the release's
// medium) is tagged with when its titles come from `release`.
TAlbumTag ReleaseTag(const TRelease& release, int position);

// Which track of a release's medium row `index` of `ripper`'s disc is (from 1), counting the
// audio tracks as the databases do; 0 for a data track and for the audio hidden before track 1,
// which no release lists.
int ReleasePosition(const TCDRIP& ripper, int index);
