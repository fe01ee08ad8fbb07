#pragma once

#include "cd/CDRIP.h"

#include <QString>

#include <cstdint>
#include <vector>

// How the online databases know a disc: each computes its own key from the table of contents,
// with its own rule for data tracks. Pure functions of the table; nothing is read or fetched.

// A table of contents in the drive's sector addresses (track 1 usually at 0).
struct TDiscToc
{
    struct TEntry
    {
        int32_t Number = 0; // the track number on the disc, from 1
        int32_t Start = 0;  // first sector
        bool Audio = true;
    };
    std::vector<TEntry> Tracks;
    // The first sector past the whole disc (its last track included, be it data).
    int32_t LeadOut = 0;

    // The first sector past the last audio track. On an enhanced CD the audio session ends
    // 11,400 sectors (its lead-out and the next session's lead-in) before the data session.
    int32_t AudioLeadOut = 0;

    int AudioCount() const;
};

// The component's table as the databases see it; empty when there is no disc.
TDiscToc DiscTocOf(const TTrackList& tracks);

struct TDiscIdentity
{
    // 28 characters of base64 (with '.', '_' and '-') over the SHA-1 of the audio session.
    QString MusicBrainz;
    // First track, last audio track, lead-out, then each start, all with the two-second lead-in,
    // separated by spaces (the form the lookup's `toc` parameter takes with '+').
    QString MusicBrainzToc;
    uint32_t FreeDB = 0;
    uint32_t AccurateRip1 = 0;
    uint32_t AccurateRip2 = 0;
    int AudioTracks = 0;
    // start1:start2:...:leadout, data tracks prefixed with '-'.
    QString CtdbToc;

    // "3404f606"
    QString FreeDBText() const;
    // "006-000513be-001b2231-3404f606": track count and the three ids, as the database files
    // are named.
    QString AccurateRipText() const;
    // "e/b/3/dBAR-006-000513be-001b2231-3404f606.bin": where the database keeps the disc.
    QString AccurateRipPath() const;
};

// Nothing for a table without an audio track.
TDiscIdentity IdentifyDisc(const TDiscToc& toc);
