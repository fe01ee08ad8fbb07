#include "cd/TrackChecksums.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t Frame450First = 450 * TTrackChecksums::SamplesPerSector;

uint32_t Word(const unsigned char* s)
{
    return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

} // namespace

TTrackChecksums::TTrackChecksums(const TPlace& place) : FPlace(place)
{
    FArFirst = place.First ? AccurateRipSkip : 1;
    FArLast = place.Last ? place.Samples - AccurateRipSkip : place.Samples;
    FCtdbBegin = place.First ? CtdbSkip : 0;
    FCtdbEnd = place.Last ? place.Samples - CtdbSkip - place.DiscSamples % CtdbSkip : place.Samples;
    FCrc = FCtdbCrc = uint32_t(::crc32(0, nullptr, 0));
}

void TTrackChecksums::Add(const char* pcm, size_t bytes)
{
    auto data = reinterpret_cast<const unsigned char*>(pcm);
    if (FPartialBytes > 0) {
        while (FPartialBytes < 4 && bytes > 0) {
            FPartial[FPartialBytes++] = *data++;
            --bytes;
        }
        if (FPartialBytes < 4)
            return;
        AddSamples(FPartial, 1);
        FPartialBytes = 0;
    }
    const size_t whole = bytes / 4;
    AddSamples(data, whole);
    for (size_t i = whole * 4; i < bytes; ++i)
        FPartial[FPartialBytes++] = data[i];
}

void TTrackChecksums::AddSamples(const unsigned char* pcm, size_t count)
{
    if (count == 0)
        return;
    const auto first = FIndex;
    const auto end = FIndex + int64_t(count);
    // One pass over the bytes: the piece's part inside the database's range, and the parts
    // before and after it, each once; the track's CRC is their combination.
    const int64_t ctdbFrom = std::clamp(FCtdbBegin, first, end);
    const int64_t ctdbTo = std::clamp(FCtdbEnd, ctdbFrom, end);
    const auto part = [&](int64_t from, int64_t to) {
        return uint32_t(::crc32(0, pcm + (from - first) * 4, uInt((to - from) * 4)));
    };
    const auto combine = [](uint32_t crc, uint32_t next, int64_t samples) {
        return uint32_t(::crc32_combine(crc, next, z_off_t(samples * 4)));
    };
    if (ctdbFrom > first)
        FCrc = combine(FCrc, part(first, ctdbFrom), ctdbFrom - first);
    if (ctdbTo > ctdbFrom) {
        const uint32_t inside = part(ctdbFrom, ctdbTo);
        FCtdbCrc = combine(FCtdbCrc, inside, ctdbTo - ctdbFrom);
        FCrc = combine(FCrc, inside, ctdbTo - ctdbFrom);
    }
    if (end > ctdbTo)
        FCrc = combine(FCrc, part(ctdbTo, end), end - ctdbTo);

    // Each sum over just the samples it takes, so no sample asks where it lies.
    int peak = FPeak;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = pcm + i * 4;
        const int left = int16_t(uint16_t(p[0] | p[1] << 8));
        const int right = int16_t(uint16_t(p[2] | p[3] << 8));
        peak = std::max(peak, std::max(std::abs(left), std::abs(right)));
    }
    FPeak = peak;

    // AccurateRip counts samples from 1.
    uint32_t v1 = FV1, v2 = FV2;
    for (int64_t m = std::max(first + 1, FArFirst), last = std::min(end, FArLast); m <= last; ++m) {
        const uint64_t product = uint64_t(Word(pcm + (m - first - 1) * 4)) * uint64_t(m);
        v1 += uint32_t(product);
        v2 += uint32_t(product) + uint32_t(product >> 32);
    }
    FV1 = v1;
    FV2 = v2;

    for (int64_t k = std::max(first, Frame450First),
                 last = std::min(end, Frame450First + SamplesPerSector);
         k < last; ++k)
        FFrame450 += Word(pcm + (k - first) * 4) * uint32_t(k - Frame450First + 1);
    FIndex = end;
}
