#include "net/LookupDisc.h"

#include <algorithm>

namespace {

// The services count sectors from the start of the two-second lead-in.
constexpr int32_t LeadIn = 150;

} // namespace

TLookupDisc LookupDiscOf(const TDiscToc& toc)
{
    const TDiscIdentity id = IdentifyDisc(toc);
    TLookupDisc disc;
    if (id.AudioTracks == 0)
        return disc;
    disc.MusicBrainzId = id.MusicBrainz;
    disc.MusicBrainzToc = id.MusicBrainzToc;
    disc.FreeDB = id.FreeDB;
    disc.LeadOut = toc.LeadOut + LeadIn;
    for (size_t i = 0; i < toc.Tracks.size(); ++i) {
        const TDiscToc::TEntry& track = toc.Tracks[i];
        disc.Offsets.push_back(track.Start + LeadIn);
        if (!track.Audio)
            continue;
        // An audio track ends where the next begins, the last one where the audio session does.
        const bool lastAudio = std::none_of(toc.Tracks.begin() + i + 1, toc.Tracks.end(),
                                            [](const TDiscToc::TEntry& t) { return t.Audio; });
        const int32_t end = lastAudio ? toc.AudioLeadOut : toc.Tracks[i + 1].Start;
        disc.AudioLengths.push_back(end - track.Start);
    }
    return disc;
}
