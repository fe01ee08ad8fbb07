#pragma once

#include "cd/DiscIdentity.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

class TTrackChecksums;

// What the AccurateRip database knows of a disc: for each pressing it has seen, each track's
// checksum and how many people's rips gave it.

struct TArTrack
{
    int Confidence = 0;
    uint32_t Crc = 0;
    uint32_t Frame450 = 0;
};
// One pressing: its tracks in disc order.
using TArPressing = std::vector<TArTrack>;

// Where the database keeps the disc, under `base` (default "http://www.accuraterip.com").
QUrl AccurateRipUrl(const QString& base, const TDiscIdentity& disc);

// The pressings of a database answer for `disc`. False, with `error` in a user's words, when
// the answer is not one for this disc: a size that is not whole blocks, a block whose header
// names another disc.
bool ParseAccurateRip(const QByteArray& body, const TDiscIdentity& disc,
                      std::vector<TArPressing>& pressings, QString& error);

// How a ripped track compares with the database.
struct TArVerdict
{
    enum TResult
    {
        NotInDatabase, // the disc, or this track of it, is not known
        Accurate,
        // The audio is a pressing's whose tracks lie Shift samples from ours: our drive read
        // it right, the disc is a pressing the database knows at another place.
        OtherPressing,
        NotAccurate,
    } Result = NotInDatabase;
    int Confidence = 0; // of the best pressing that matched
    int Total = 0;      // the highest count any pressing has for the track
    bool Version2 = false;
    int Shift = 0; // OtherPressing: the pressing's sample m is our m + Shift
    // NotAccurate: a pressing's sector 450 is in our audio, moved by this many samples, but the
    // whole track could not be shown to match it there (its checksum is v2, which cannot be
    // moved, or a neighbouring track was not ripped with it).
    std::optional<int> Sector450Shift;

    // "accurate (12)", "accurate (12, another pressing)", "not accurate", "not in database", as
    // a row's status goes on after "OK".
    QString Text() const;
    // Text with the details a log keeps: the checksum's version, the pressing's shift.
    QString Detail() const;
};

// Compares track `index` (from 0) whose checksums are `v1` and `v2` with every pressing: a
// pressing does not say which version its checksums are.
TArVerdict VerifyTrack(const std::vector<TArPressing>& pressings, int index, uint32_t v1,
                       uint32_t v2);

// For a track that matches no pressing as it was read: finds a pressing whose sector 450 is in
// our audio moved by a few samples and checks the whole track against it moved as far, so a
// disc of another pressing is told from a bad read without reading it again. `previous` and
// `next` are the neighbouring tracks' checksums when they were ripped too (the move reaches
// into them). Gives `asRead` itself when no pressing is found.
TArVerdict VerifyTrackMoved(const std::vector<TArPressing>& pressings, int index,
                            const TTrackChecksums& track, const TTrackChecksums* previous,
                            const TTrackChecksums* next, const TArVerdict& asRead);
