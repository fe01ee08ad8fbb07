#pragma once

#include "cd/DiscIdentity.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

// What the CUETools database knows of a disc: entries of rips that agreed, each with the CRCs of
// its tracks and how many submitted it. Its CRCs do not depend on the drive's read offset within
// the ten sectors each end of the disc leaves out.

struct TCtdbEntry
{
    QString Id;
    uint32_t Crc = 0; // of the whole disc
    int Confidence = 0;
    std::vector<uint32_t> TrackCrcs;
    QString Toc;
};

// The lookup of `disc` under `base` (default "http://db.cuetools.net").
QUrl CtdbUrl(const QString& base, const TDiscIdentity& disc);

// The entries of a lookup answer (an XML document whose root is "ctdb"). False, with `error`,
// when the answer is not such a document. Entries whose track count is not the disc's are left
// out: they belong to another layout of the disc.
bool ParseCtdb(const QByteArray& body, const TDiscIdentity& disc, std::vector<TCtdbEntry>& entries,
               QString& error);

struct TCtdbVerdict
{
    enum TResult
    {
        NotInDatabase,
        Accurate,
        NotAccurate,
    } Result = NotInDatabase;
    int Confidence = 0; // of the entries whose CRC matched
    int Total = 0;      // of every entry

    // "accurate (5)", "accurate (5 of 7)", "not accurate", "not in database".
    QString Text() const;
};

// Compares track `index` (from 0), whose CRC over the database's range is `crc`.
TCtdbVerdict VerifyCtdbTrack(const std::vector<TCtdbEntry>& entries, int index, uint32_t crc);
// Compares the whole disc, whose CRC over the database's range is `crc`, with every entry.
TCtdbVerdict VerifyCtdbDisc(const std::vector<TCtdbEntry>& entries, uint32_t crc);
