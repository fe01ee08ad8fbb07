#pragma once

#include "cd/DiscIdentity.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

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
        NotAccurate,
    } Result = NotInDatabase;
    int Confidence = 0; // of the best pressing that matched
    int Total = 0;      // the highest count any pressing has for the track
    bool Version2 = false;

    // "accurate (12)", "not accurate", "not in database", as a row's status goes on after "OK".
    QString Text() const;
};

// Compares track `index` (from 0) whose checksums are `v1` and `v2` with every pressing: a
// pressing does not say which version its checksums are.
TArVerdict VerifyTrack(const std::vector<TArPressing>& pressings, int index, uint32_t v1,
                       uint32_t v2);
