/*
 * Computes a track's checksums in one streaming pass: the CRC32 of the whole track, a CUETools CRC
 * over an inner range, the AccurateRip v1 and v2 sums, the sector-450 sum, and the peak. It also
 * keeps copies of the samples at the track's head, at its tail and around sector 450. The
 * constructor fixes every range from the track's place. Add cuts byte pieces into whole samples,
 * holding back a partial one, and passes them to AddSamples, which updates every sum, calls Keep
 * and advances FIndex. Frame450Shifts and ShiftedV1 read the kept samples, so they give nothing
 * until FIndex reaches the track's length; ShiftedV1 also reads the kept samples of finished
 * neighbouring tracks.
 */
#include "cd/TrackChecksums.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The first sample of sector 450, counted from 0: 450 * 588 = 264600.
constexpr int64_t Frame450First = 450 * TTrackChecksums::SamplesPerSector;
// The kept window starts MaxShift earlier and ends MaxShift after the sector: 261660 up to 268128
// (exclusive), which is 6468 samples, enough for every shift of the sector within ±2940.
constexpr int64_t Around450First = Frame450First - TTrackChecksums::MaxShift;
constexpr int64_t Around450End =
    Frame450First + TTrackChecksums::SamplesPerSector + TTrackChecksums::MaxShift;
// The samples each end of a track kept: as far as the databases' skip reaches, and as far again
// as a pressing may be moved.
constexpr int64_t HeadSamples = TTrackChecksums::AccurateRipSkip + TTrackChecksums::MaxShift;

// One stereo sample as a little-endian 32-bit word, whatever the host's byte order: the left
// channel in the low 16 bits, the right in the high.
uint32_t Word(const unsigned char* s)
{
    return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

} // namespace

TTrackChecksums::TTrackChecksums(const TPlace& place) : FPlace(place)
{
    // The AccurateRip sums count samples from 1. On a first track they start at sample 2940, so
    // samples 1 to 2939 are left out; on a last track the final 2940 samples are left out.
    FArFirst = place.First ? AccurateRipSkip : 1;
    FArLast = place.Last ? place.Samples - AccurateRipSkip : place.Samples;
    FCtdbBegin = place.First ? CtdbSkip : 0;
    // On a last track, the end also drops the disc's remainder past whole ten-sector blocks. For a
    // disc of 100000 samples, 100000 % 5880 = 40, so the range ends 5880 + 40 samples before the
    // track's end.
    FCtdbEnd = place.Last ? place.Samples - CtdbSkip - place.DiscSamples % CtdbSkip : place.Samples;
    // crc32 with a null buffer returns zlib's starting CRC, the value to which later pieces are
    // combined.
    FCrc = FCtdbCrc = uint32_t(::crc32(0, nullptr, 0));
    // A negative length counts as 0, so every buffer size below stays non-negative.
    const int64_t n = std::max<int64_t>(0, place.Samples);
    // Head and tail each keep up to 5880 samples (the 2940 skipped plus the 2940 a shift can
    // reach). On a track shorter than 11760 samples the two overlap and hold some samples twice.
    FHead.assign(size_t(std::min(n, HeadSamples)), 0);
    FTailFirst = std::max<int64_t>(0, n - HeadSamples);
    FTail.assign(size_t(n - FTailFirst), 0);
    // Only the part of the 6468-sample window that the track actually reaches is kept. A track
    // ending before 261660 keeps none of it.
    FAround450.assign(
        size_t(std::clamp(n - Around450First, int64_t(0), Around450End - Around450First)), 0);
}

void TTrackChecksums::Keep(const unsigned char* pcm, int64_t first, int64_t end)
{
    // first and end are sample indices from 0 (end exclusive), and pcm points at sample first.
    // Each kept range takes only its overlap with the piece; with no overlap, lo >= hi and nothing
    // is copied.
    const auto copy = [&](std::vector<uint32_t>& to, int64_t from) {
        const int64_t lo = std::max(first, from);
        const int64_t hi = std::min(end, from + int64_t(to.size()));
        for (int64_t k = lo; k < hi; ++k)
            to[size_t(k - from)] = Word(pcm + (k - first) * 4);
    };
    copy(FHead, 0);
    copy(FTail, FTailFirst);
    copy(FAround450, Around450First);
}

// The head is checked first, so a sample held in both head and tail comes from the head. Samples
// in the middle of a long track are not kept and give nullopt.
std::optional<uint32_t> TTrackChecksums::Sample(int64_t k) const
{
    const int64_t i = k - 1;
    if (i >= 0 && i < int64_t(FHead.size()))
        return FHead[size_t(i)];
    if (i >= FTailFirst && i < FTailFirst + int64_t(FTail.size()))
        return FTail[size_t(i - FTailFirst)];
    return std::nullopt;
}

std::vector<int> TTrackChecksums::Frame450Shifts(uint32_t frame450) const
{
    std::vector<int> found;
    const auto& x = FAround450;
    // The window is complete only once the whole track has been taken. Fewer than 588 kept samples
    // cannot hold a sector at any shift.
    if (FIndex < FPlace.Samples || x.size() < size_t(SamplesPerSector))
        return found;
    // The window's sum and its weighted sum, slid one sample at a time.
    uint32_t weighted = 0, plain = 0;
    // The weighted sum over a window starting at offset at is sum((j + 1) * x[at + j]) for j in
    // 0..587, taken modulo 2^32 as the checksum itself is.
    for (size_t j = 0; j < size_t(SamplesPerSector); ++j) {
        weighted += x[j] * uint32_t(j + 1);
        plain += x[j];
    }
    for (size_t at = 0;; ++at) {
        // The shift is the window start minus sector 450's first sample: at = 0 gives -2940, at =
        // 2940 gives 0, and the last start, 5880, gives +2940.
        if (weighted == frame450)
            found.push_back(int(int64_t(at) + Around450First - Frame450First));
        const size_t next = at + size_t(SamplesPerSector);
        if (next >= x.size())
            break;
        // Sliding one sample lowers every weight by 1, which subtracts the window's plain sum. The
        // sample coming in takes weight 588, and the plain sum then drops x[at] and gains x[next].
        // The order matters, because weighted must use the old plain.
        weighted = weighted - plain + uint32_t(SamplesPerSector) * x[next];
        plain = plain - x[at] + x[next];
    }
    // The stable sort orders by distance from 0, and equal distances keep their scan order, so -s
    // comes before +s.
    std::stable_sort(found.begin(), found.end(),
                     [](int a, int b) { return std::abs(a) < std::abs(b); });
    return found;
}

std::optional<uint32_t> TTrackChecksums::ShiftedV1(int shift, const TTrackChecksums* previous,
                                                   const TTrackChecksums* next) const
{
    const int64_t n = FPlace.Samples;
    // Only a fully taken track can be moved, and only within the kept reach. A shift of 0 is the
    // checksum already summed.
    if (FIndex < n || std::abs(shift) > MaxShift)
        return std::nullopt;
    if (shift == 0)
        return FV1;
    // Our sample k, reaching into the neighbours beyond the track's ends.
    const auto x = [&](int64_t k) -> std::optional<uint32_t> {
        // Beyond the track, sample 0 is the previous track's last sample and sample n + 1 is the
        // next track's first. A neighbour counts only once it has taken all its samples.
        if (k >= 1 && k <= n)
            return Sample(k);
        if (k < 1)
            return previous != nullptr && previous->FIndex == previous->FPlace.Samples
                       ? previous->Sample(previous->FPlace.Samples + k)
                       : std::nullopt;
        return next != nullptr && next->FIndex == next->FPlace.Samples ? next->Sample(k - n)
                                                                       : std::nullopt;
    };
    // The moved checksum is sum(m * x[m + s]) over m in [a, b] = sum(k * x[k]) - s * sum(x[k])
    // over k in [a + s, b + s]: the sums we have over [a, b], with the samples at each end that
    // the move takes in added and those it leaves out taken away.
    uint32_t weighted = FV1, plain = FArSum;
    bool ok = true;
    const auto add = [&](int64_t from, int64_t to, int sign) {
        for (int64_t k = from; k <= to && ok; ++k) {
            const std::optional<uint32_t> v = x(k);
            if (!v) {
                ok = false;
                break;
            }
            // For a neighbour's sample, k lies outside 1..n and may be negative. uint32_t(k) then
            // wraps, which modulo 2^32 gives the same products the signed numbers would.
            weighted += uint32_t(sign) * (uint32_t(k) * *v);
            plain += uint32_t(sign) * *v;
        }
    };
    const int64_t a = FArFirst, b = FArLast, t = std::abs(shift);
    // b < a happens when the skipped ends cover a first-and-last track entirely; the sums are then
    // empty and nothing can be moved.
    if (b < a)
        return std::nullopt;
    // With shift 2, the moved range takes our samples a + 2 .. b + 2: samples a and a + 1 leave,
    // samples b + 1 and b + 2 join, and then 2 times the plain sum is taken off the weighted sum.
    if (shift > 0) {
        add(a, a + t - 1, -1);
        add(b + 1, b + t, 1);
    } else {
        add(a - t, a - 1, 1);
        add(b - t + 1, b, -1);
    }
    if (!ok)
        return std::nullopt;
    // For a negative shift, uint32_t(shift) wraps, and modulo 2^32 the product equals the signed
    // one, so the same formula serves both directions.
    return weighted - uint32_t(shift) * plain;
}

uint32_t TTrackChecksums::CtdbDiscCrc(const std::vector<const TTrackChecksums*>& tracks)
{
    // The per-track CRCs are appended in the order given, each with its byte length, so the tracks
    // must come in disc order. An empty list gives the starting CRC.
    uint32_t crc = uint32_t(::crc32(0, nullptr, 0));
    for (const TTrackChecksums* track : tracks)
        crc = uint32_t(::crc32_combine(crc, track->CtdbCrc(), z_off_t(track->CtdbBytes())));
    return crc;
}

void TTrackChecksums::Add(const char* pcm, size_t bytes)
{
    auto data = reinterpret_cast<const unsigned char*>(pcm);
    // A sample that a previous piece split is completed first. If this piece is too short to
    // finish it, its bytes wait in FPartial for the next call.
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
    // After the whole samples, the 1 to 3 trailing bytes are stashed. For example, pieces of 6
    // bytes and then 2 bytes give one sample from the first call and one from the second.
    const size_t whole = bytes / 4;
    AddSamples(data, whole);
    for (size_t i = whole * 4; i < bytes; ++i)
        FPartial[FPartialBytes++] = data[i];
}

void TTrackChecksums::AddSamples(const unsigned char* pcm, size_t count)
{
    // An empty piece would otherwise combine zero-length CRCs and leave FIndex unchanged anyway.
    if (count == 0)
        return;
    const auto first = FIndex;
    const auto end = FIndex + int64_t(count);
    // One pass over the bytes: the piece's part inside the database's range, and the parts
    // before and after it, each once; the track's CRC is their combination.
    const int64_t ctdbFrom = std::clamp(FCtdbBegin, first, end);
    // The range inside the piece is clipped to [first, end], with ctdbTo never before ctdbFrom. So
    // on a track whose CUETools range is empty, nothing falls inside it and the whole piece goes
    // to FCrc alone.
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
        // The inside part is computed once and combined into both the CUETools CRC and the track's
        // CRC.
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
        // Each channel is read as signed 16-bit little-endian. abs(-32768) is 32768, which Peak
        // reports as 1.0.
        const int left = int16_t(uint16_t(p[0] | p[1] << 8));
        const int right = int16_t(uint16_t(p[2] | p[3] << 8));
        peak = std::max(peak, std::max(std::abs(left), std::abs(right)));
    }
    FPeak = peak;

    // AccurateRip counts samples from 1.
    uint32_t v1 = FV1, v2 = FV2, sum = FArSum;
    // m counts from 1, so sample m sits at byte offset (m - first - 1) * 4. The loop is clipped to
    // both the piece and the AccurateRip range.
    for (int64_t m = std::max(first + 1, FArFirst), last = std::min(end, FArLast); m <= last; ++m) {
        const uint32_t word = Word(pcm + (m - first - 1) * 4);
        const uint64_t product = uint64_t(word) * uint64_t(m);
        v1 += uint32_t(product);
        // v2 adds both the low and the high 32 bits of the 64-bit product, while v1 keeps only the
        // low half.
        v2 += uint32_t(product) + uint32_t(product >> 32);
        sum += word;
    }
    FV1 = v1;
    FV2 = v2;
    FArSum = sum;
    Keep(pcm, first, end);

    // Weights run from 1 at sector 450's first sample to 588 at its last, summed modulo 2^32. A
    // sector split across pieces is summed piece by piece.
    for (int64_t k = std::max(first, Frame450First),
                 last = std::min(end, Frame450First + SamplesPerSector);
         k < last; ++k)
        FFrame450 += Word(pcm + (k - first) * 4) * uint32_t(k - Frame450First + 1);
    // FIndex moves only after every sum, because each of them locates the piece by first.
    FIndex = end;
}
