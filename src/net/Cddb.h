#pragma once

#include "net/Release.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Asking a CDDB server (GnuDB) over HTTP which discs share our freedb id, and reading one
// entry. No network here: the requests' addresses and the parse of the answers' bytes.

// How the program introduces itself in every request: user and host (characters the protocol
// cannot carry become '_'; empty ones a neutral default), and the program's version.
struct TCddbHello
{
    QString User;
    QString Host;
    QString Version;
};

// One disc the query names: enough to read its entry and to show it in a chooser.
struct TCddbMatch
{
    QString Category;
    QString DiscId;
    QString Artist;
    QString Title;
};

struct TCddbMatches
{
    std::vector<TCddbMatch> Matches; // none when the server knows no disc with this id
    bool Exact = true;               // false when the server offers close matches only
    QString Error;
};

// The address that asks the server at `base` (a setting, "https://gnudb.gnudb.org" by default)
// for the discs carrying `disc`'s freedb id and table.
TServiceUrl CddbQueryUrl(const QString& base, const TLookupDisc& disc, const TCddbHello& hello);

// The address that reads the entry `category`/`discId` a query named.
TServiceUrl CddbReadUrl(const QString& base, const QString& category, const QString& discId,
                        const TCddbHello& hello);

// The query's answer: one match (200), a list ending in a line "." (210 exact, 211 close), or
// none (202); any other code, or a list cut short, is an error.
TCddbMatches ParseCddbQuery(const QByteArray& body);

// The read's answer (210 and the entry, ending in a line "."): one release, its artist and
// album from "Artist / Album", year, genre and the track titles. Text is UTF-8; what is not
// becomes U+FFFD. Any other code, or an entry cut short, is an error.
TReleaseAnswer ParseCddbRead(const QByteArray& body);
