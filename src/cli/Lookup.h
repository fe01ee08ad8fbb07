#pragma once

#include "app/OutputFiles.h"
#include "net/Release.h"

#include <QString>
#include <QStringList>

#include <vector>

class TCDRIP;

// What --lookup found for the loaded disc, and what of it the tracks take.
struct TDiscLookup
{
    std::vector<TRelease> Releases;
    int Chosen = -1; // the release the titles come from; -1 when none is taken
    // Why the lookup told nothing or took nothing, one line for standard error; empty when
    // there is nothing to tell.
    QString Problem;
    // The page where the disc can be attached to its release, when MusicBrainz did not know
    // it; empty otherwise.
    QString AttachUrl;
};

// Asks the online databases (as the settings name them) about the disc in `ripper`, whose table
// of contents is read, and takes the release `release` names (a number as listed or a
// MusicBrainz release id), else the only one, else pressings of one album; releases that
// differ are never taken without being named. Runs the event loop until the services answered
// or gave up; never raises for what a service did.
TDiscLookup LookUpDisc(const TCDRIP& ripper, const QString& release);

// The releases numbered from 1, one a line with what tells them apart: title, artist, year,
// country, label, catalogue number, barcode, format, track count, source and id.
QString ReleaseListing(const std::vector<TRelease>& releases);

// The titles the album file holds for the disc in `ripper`, one per row it names (empty where it
// names none): what the user typed and saved, which a looked-up title never replaces.
QStringList StoredTitles(const TCDRIP& ripper);

// `titles` (one per track of `ripper`, as the disc gives them) with `release`'s titles in
// every audio row the album file holds no title for: its n-th track names the n-th audio track
// the databases list (audio hidden before track 1 takes none).
QStringList ReleaseTitles(const TCDRIP& ripper, const TRelease& release, QStringList titles);
