// Feeds arbitrary answers to the AccurateRip and CUETools database readers, for a disc whose ids
// the answer's first bytes give (so whole entries are reached, not only refusals). Whatever is
// read must be whole entries of the disc, and every verdict must count no more than there is.
#include "net/AccurateRip.h"
#include "net/Ctdb.h"

#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    TDiscIdentity disc;
    if (size >= 13) {
        disc.AudioTracks = data[0];
        disc.AccurateRip1 = qFromLittleEndian<uint32_t>(data + 1);
        disc.AccurateRip2 = qFromLittleEndian<uint32_t>(data + 5);
        disc.FreeDB = qFromLittleEndian<uint32_t>(data + 9);
    }
    std::vector<TArPressing> pressings;
    QString error;
    if (ParseAccurateRip(body, disc, pressings, error)) {
        Check(!pressings.empty());
        Check(size == pressings.size() * size_t(13 + 9 * disc.AudioTracks));
        for (const TArPressing& pressing : pressings)
            Check(int(pressing.size()) == disc.AudioTracks);
        for (int i = -1; i <= disc.AudioTracks; ++i) {
            const uint32_t v1 = i >= 0 && i < disc.AudioTracks ? pressings[0][size_t(i)].Crc : 0;
            const TArVerdict verdict = VerifyTrack(pressings, i, v1, v1 + 1);
            Check(verdict.Confidence <= verdict.Total);
            Check(!verdict.Text().isEmpty());
        }
    } else {
        Check(pressings.empty() && !error.isEmpty());
    }

    std::vector<TCtdbEntry> entries;
    if (ParseCtdb(body, disc, entries, error)) {
        for (const TCtdbEntry& entry : entries)
            Check(int(entry.TrackCrcs.size()) == disc.AudioTracks);
        for (int i = -1; i <= disc.AudioTracks; ++i) {
            const TCtdbVerdict verdict = VerifyCtdbTrack(entries, i, 0);
            Check(verdict.Confidence <= verdict.Total);
        }
    } else {
        Check(entries.empty() && !error.isEmpty());
    }
    return 0;
}
