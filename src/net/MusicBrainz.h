#pragma once

#include "net/Release.h"

#include <QByteArray>
#include <QString>

// Asking MusicBrainz which releases hold a disc, and reading its answer. No network here: the
// request's address and the parse of the answer's bytes.

// The address that asks the server at `base` (a setting, "https://musicbrainz.org" by default)
// for the releases holding the disc `discId`, with their tracks, artists, labels and release
// groups. A `toc` ("first last leadout start1 ...") asks for releases whose table of contents
// is close when the ID itself is unknown; an empty `discId` with a `toc` asks by the table
// alone. An error when the address or the keys will not make a request.
TServiceUrl MusicBrainzLookupUrl(const QString& base, const QString& discId,
                                 const QString& toc = QString());

// The candidates in a MusicBrainz answer about `disc`: a release list, a single release or a
// CD stub. Of a release with several media only the one that is this disc counts: the one
// whose disc IDs hold ours, else the one whose track count and lengths fit our table; a
// release with no such medium is left out. Any bytes are safe: a body that is not such an
// answer gives an error text.
TReleaseAnswer ParseMusicBrainz(const QByteArray& body, const TLookupDisc& disc);

// The page where a user attaches the disc to a release MusicBrainz knows, so the next lookup
// finds it: on the server at `base`, for `disc`'s ID, track count and table. An error when the
// address or the disc will not make one.
TServiceUrl MusicBrainzAttachUrl(const QString& base, const TLookupDisc& disc);
