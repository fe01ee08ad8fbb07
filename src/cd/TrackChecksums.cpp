#include "cd/TrackChecksums.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t Frame450First = 450 * TTrackChecksums::SamplesPerSector;

uint32_t Crc(uint32_t crc, const unsigned char* data, size_t bytes)
{
    // zlib takes at most 4 GiB a call; a piece is never near that, but the type says so.
    while (bytes > 0) {
        const auto n = uInt(std::min<size_t>(bytes, 1u << 30));
        crc = uint32_t(::crc32(crc, data, n));
        data += n;
        bytes -= n;
    }
    return crc;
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
    FCrc = Crc(FCrc, pcm, count * 4);
    const int64_t ctdbFrom = std::max(first, FCtdbBegin);
    const int64_t ctdbTo = std::min(end, FCtdbEnd);
    if (ctdbTo > ctdbFrom)
        FCtdbCrc = Crc(FCtdbCrc, pcm + (ctdbFrom - first) * 4, size_t(ctdbTo - ctdbFrom) * 4);

    uint32_t v1 = FV1, v2 = FV2;
    int peak = FPeak;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* s = pcm + i * 4;
        const uint32_t word =
            uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
        const int left = int16_t(uint16_t(word & 0xFFFF));
        const int right = int16_t(uint16_t(word >> 16));
        peak = std::max({peak, std::abs(left), std::abs(right)});
        const int64_t m = first + int64_t(i) + 1; // AccurateRip counts samples from 1
        if (m >= FArFirst && m <= FArLast) {
            const uint64_t product = uint64_t(word) * uint64_t(m);
            v1 += uint32_t(product);
            v2 += uint32_t(product) + uint32_t(product >> 32);
        }
        const int64_t k = m - 1 - Frame450First;
        if (k >= 0 && k < SamplesPerSector)
            FFrame450 += uint32_t(uint64_t(word) * uint64_t(k + 1));
    }
    FV1 = v1;
    FV2 = v2;
    FPeak = peak;
    FIndex = end;
}
