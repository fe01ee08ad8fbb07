#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A track's loudness as ReplayGain 2.0 measures it (EBU R128 integrated loudness, true peak),
// worked out as the audio passes on its way to the file, so the gain costs no second read. The
// measurement is kept whole after the track, so that the album's loudness can be measured over
// all its tracks as one programme rather than averaged from theirs.
//
// The audio is 16-bit little-endian, interleaved, handed in in order, in pieces of any size (a
// piece may end inside a sample).
class TLoudness
{
public:
    // The loudness ReplayGain 2.0 brings every track to, in LUFS.
    static constexpr double ReferenceLufs = -18.0;

    TLoudness(unsigned channels, unsigned long sampleRate);
    ~TLoudness();
    TLoudness(const TLoudness&) = delete;
    TLoudness& operator=(const TLoudness&) = delete;

    void Add(const char* pcm, size_t bytes);

    // Frames taken so far.
    int64_t Frames() const { return FFrames; }
    // The gain in dB that brings the track to the reference; none for silence, which no gain
    // can bring there.
    std::optional<double> Gain() const;
    // The true peak of either channel, as a fraction of full scale (above 1 where the
    // reconstructed wave overshoots).
    double Peak() const;

    // The gain and peak of several tracks heard as one: none when they are silent together.
    static std::optional<double> AlbumGain(const std::vector<const TLoudness*>& tracks);
    static double AlbumPeak(const std::vector<const TLoudness*>& tracks);

private:
    void AddFrames(const int16_t* frames, size_t count);

    struct TMeter; // the measurement library's state
    std::unique_ptr<TMeter> FMeter;
    unsigned FChannels;
    int64_t FFrames = 0;
    unsigned char FPartial[16] = {};
    size_t FPartialBytes = 0;
};
