#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <vector>

// What a title database offers for the disc in the drive, in one shape whichever service gave
// it, so the chooser, the list and the album file take a release without asking where it came
// from. Everything here is a pure function of bytes: nothing is fetched.

struct TReleaseTrack
{
    int Position = 0; // on the chosen medium, from 1
    QString Title;
    QString Artist;    // the track's own credit; empty when the service gives none
    int LengthMs = -1; // -1 when the service does not know it
    // What MusicBrainz knows the track by, for the files' tags; empty from other sources.
    QString TrackId;
    QString RecordingId;
    QStringList ArtistIds;
    QString Isrc; // the recording's first ISRC
};

struct TRelease
{
    QString Source; // "MusicBrainz" or "GnuDB"
    // The MusicBrainz release id (the disc ID for a CD stub), or "category/discid" for GnuDB.
    QString Id;
    QString Title;
    QString Artist;
    QString Date; // as given: "1995", "1995-03" or "1995-03-14"
    int Year = 0; // 0 when unknown
    QString Country;
    QString Label;         // several labels joined with " / "
    QString CatalogNumber; // likewise
    QString Barcode;
    QString Format; // of the chosen medium: "CD", "Enhanced CD", ...
    QString Genre;
    // MusicBrainz's ids for the files' tags; empty from other sources and for stubs.
    QString ReleaseGroupId;
    QStringList ArtistIds;
    // A track list someone typed in without it being reviewed (MusicBrainz's CD stubs).
    bool Stub = false;
    int MediumPosition = 1; // which medium of a multi-disc release is this disc
    int MediumCount = 1;
    int TrackCount = 0; // tracks of the chosen medium
    std::vector<TReleaseTrack> Tracks;
};

// A parsed answer: the candidates (none when the service knows no match), or an error text
// saying what was wrong with the answer.
struct TReleaseAnswer
{
    std::vector<TRelease> Releases;
    QString Error;
};

// A request address, or why none could be made (a bad server address in the settings).
struct TServiceUrl
{
    QUrl Url;
    QString Error;
};

// What the services are asked with: the keys the disc is known by and its table of contents,
// all sector addresses with the two-second lead-in the services count.
struct TLookupDisc
{
    QString MusicBrainzId;
    // "first last leadout start1 start2 ...", separated by spaces.
    QString MusicBrainzToc;
    uint32_t FreeDB = 0;
    // Every track's start, data tracks included, as the freedb id counts them.
    std::vector<int32_t> Offsets;
    // The first sector past the whole disc.
    int32_t LeadOut = 0;
    // The length of each audio track in sectors, to tell which medium of a release is ours.
    std::vector<int32_t> AudioLengths;
};

// The release to take without asking: the first, when every candidate gives the same artist,
// album and track titles (pressings of one album differing in country, label or year); -1 when
// they differ and the user has to choose, or when there is none.
int SilentChoice(const std::vector<TRelease>& releases);

// The release a user named: its number as listed (from 1), or its id (a MusicBrainz release
// id); -1 when none is.
int NamedRelease(const std::vector<TRelease>& releases, const QString& name);

// The title `release` gives the `position`-th audio track of the disc (from 1), as one line;
// empty when it names none.
QString ReleaseTrackTitle(const TRelease& release, int position);

// A single line of text as a title: control characters (a decoded "\n" or "\t" among them)
// become spaces, and spaces at the ends go.
QString ReleaseLine(const QString& text);

// The year a date starts with ("1995-03-14" -> 1995), 0 when it starts with none.
int YearOf(const QString& date);

// The server address a setting gives, checked: http or https with a host, no query or
// fragment. Empty `Error` when it will do.
TServiceUrl ServiceBase(const QString& address, const QString& service);
