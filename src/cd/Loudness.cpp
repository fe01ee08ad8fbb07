/*
 * Measures EBU R128 integrated loudness and true peak of 16-bit interleaved PCM through libebur128
 * as it arrives in pieces of any size. Add cuts each piece into whole frames and copies them into
 * a stack batch. A trailing partial frame waits in FPartial until the next piece completes it.
 * AddFrames puts the samples in host order and feeds the meter. Gain and Peak read one track's
 * measurement, and the album functions combine the meter states of several live TLoudness objects.
 */
#include "cd/Loudness.h"

#include <QtEndian>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Frames converted at a time: the samples are copied out of the delivery so that a piece that
// ends inside a sample, or begins at an odd address, is measured like any other.
constexpr size_t kBatchFrames = 4096;

// Silence has no finite loudness, so it gets no gain; otherwise -23 LUFS gives -18 - (-23) = +5
// dB.
std::optional<double> GainOf(double lufs)
{
    if (!std::isfinite(lufs))
        return std::nullopt;
    return TLoudness::ReferenceLufs - lufs;
}

} // namespace

struct TLoudness::TMeter
{
    ebur128_state* State = nullptr;
    ~TMeter() { ebur128_destroy(&State); }
};

// Channels are clamped to 1..2 because the batch and FPartial are sized for at most two samples
// per frame; 6 becomes 2.
TLoudness::TLoudness(unsigned channels, unsigned long sampleRate)
    : FMeter(std::make_unique<TMeter>()), FChannels(std::clamp(channels, 1u, 2u))
{
    // True peak, as the common ReplayGain scanners give by default, so their values and ours
    // agree.
    FMeter->State = ebur128_init(FChannels, sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (FMeter->State == nullptr)
        throw std::bad_alloc();
}

TLoudness::~TLoudness() = default;

void TLoudness::Add(const char* pcm, size_t bytes)
{
    const size_t frameBytes = size_t(FChannels) * 2;
    int16_t batch[kBatchFrames * 2];
    size_t filled = 0; // bytes in batch
    auto flush = [&] {
        AddFrames(batch, filled / frameBytes);
        filled = 0;
    };
    auto* out = reinterpret_cast<unsigned char*>(batch);
    // Completes the frame carried from the last call: stereo with 1 byte carried takes 3 bytes,
    // and a shorter piece is only carried.
    if (FPartialBytes > 0) {
        const size_t take = std::min(bytes, frameBytes - FPartialBytes);
        std::memcpy(FPartial + FPartialBytes, pcm, take);
        FPartialBytes += take;
        pcm += take;
        bytes -= take;
        if (FPartialBytes < frameBytes)
            return;
        std::memcpy(out, FPartial, frameBytes);
        filled = frameBytes;
        FPartialBytes = 0;
    }
    // Stereo, 10 bytes: 8 are measured, and the 2 left over are carried by the last line.
    const size_t whole = bytes - bytes % frameBytes;
    const size_t capacity = kBatchFrames * frameBytes;
    // A completed carried frame already fills the batch's first frame, so the first copy takes one
    // frame less.
    for (size_t at = 0; at < whole;) {
        const size_t take = std::min(whole - at, capacity - filled);
        std::memcpy(out + filled, pcm + at, take);
        filled += take;
        at += take;
        if (filled == capacity)
            flush();
    }
    if (filled > 0)
        flush();
    FPartialBytes = bytes - whole;
    std::memcpy(FPartial, pcm + whole, FPartialBytes);
}

void TLoudness::AddFrames(const int16_t* frames, size_t count)
{
    if (count == 0)
        return;
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    // Sized like the batch, since count never exceeds kBatchFrames.
    int16_t swapped[kBatchFrames * 2];
    qFromLittleEndian<int16_t>(frames, qsizetype(count * FChannels), swapped);
    frames = swapped;
#endif
    ebur128_add_frames_short(FMeter->State, frames, count);
    FFrames += int64_t(count);
}

std::optional<double> TLoudness::Gain() const
{
    double lufs = 0;
    if (ebur128_loudness_global(FMeter->State, &lufs) != EBUR128_SUCCESS)
        return std::nullopt;
    return GainOf(lufs);
}

double TLoudness::Peak() const
{
    double peak = 0;
    // A channel whose query fails is skipped, so 0 means no channel answered.
    for (unsigned c = 0; c < FChannels; ++c) {
        double p = 0;
        if (ebur128_true_peak(FMeter->State, c, &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    return peak;
}

std::optional<double> TLoudness::AlbumGain(const std::vector<const TLoudness*>& tracks)
{
    std::vector<ebur128_state*> states;
    for (const TLoudness* track : tracks)
        states.push_back(track->FMeter->State);
    double lufs = 0;
    // Measured over all states as one programme, not averaged; an empty list gives none.
    if (states.empty() ||
        ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS)
        return std::nullopt;
    return GainOf(lufs);
}

double TLoudness::AlbumPeak(const std::vector<const TLoudness*>& tracks)
{
    double peak = 0;
    for (const TLoudness* track : tracks)
        peak = std::max(peak, track->Peak());
    return peak;
}
