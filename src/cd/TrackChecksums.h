#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The checksums a track's audio is proven by, computed as the audio passes on its way to the
// file, so proving a rip costs no second read: the CRC32 of the whole track, the AccurateRip
// checksums (v1, v2 and the one of sector 450 that finds a drive's read offset), the CUETools
// database's track CRC, and the peak level.
//
// The audio is 16-bit little-endian stereo, handed in in order, in pieces of any size (a piece
// may end inside a sample).
class TTrackChecksums
{
public:
    static constexpr int64_t SamplesPerSector = 588;
    // AccurateRip leaves out the first five sectors of a disc but one sample, and its last five.
    static constexpr int64_t AccurateRipSkip = 5 * SamplesPerSector;
    // The CUETools database leaves out ten sectors at each end of the disc.
    static constexpr int64_t CtdbSkip = 10 * SamplesPerSector;
    // How far, in samples, another pressing's audio may lie from ours and still be recognised
    // without reading the disc again: the samples around sector 450 and at each end of the
    // track are kept for as far.
    static constexpr int64_t MaxShift = 5 * SamplesPerSector;

    // Where the track lies: its length in stereo samples, whether it is the first and the last
    // audio track of the disc (whose ends the databases leave out), and the disc's audio length
    // in samples (the CUETools database leaves out more at the end of a disc whose length is
    // not whole ten-sector blocks).
    struct TPlace
    {
        int64_t Samples = 0;
        bool First = false;
        bool Last = false;
        int64_t DiscSamples = 0;
    };

    explicit TTrackChecksums(const TPlace& place);

    void Add(const char* pcm, size_t bytes);

    int64_t Samples() const { return FIndex; }
    uint32_t Crc32() const { return FCrc; }
    uint32_t AccurateRipV1() const { return FV1; }
    uint32_t AccurateRipV2() const { return FV2; }
    // 0 for a track of 450 sectors or less.
    uint32_t Frame450() const { return FIndex >= 451 * SamplesPerSector ? FFrame450 : 0; }
    uint32_t CtdbCrc() const { return FCtdbCrc; }
    // How many bytes CtdbCrc covers, to join the tracks' CRCs into the disc's.
    int64_t CtdbBytes() const { return std::max<int64_t>(0, FCtdbEnd - FCtdbBegin) * 4; }
    // The whole disc's CUETools CRC from its audio tracks' checksums in disc order.
    static uint32_t CtdbDiscCrc(const std::vector<const TTrackChecksums*>& tracks);
    // The loudest sample of either channel, as a fraction of full scale (0 .. 1).
    double Peak() const { return FPeak / 32768.0; }

    // The shifts s (in samples, |s| <= MaxShift, nearest to 0 first) at which the 588 samples
    // starting at sector 450's first sample + s sum, by the frame-450 formula, to `frame450`: a
    // pressing whose sector 450 is ours moved by s.
    std::vector<int> Frame450Shifts(uint32_t frame450) const;
    // The AccurateRip v1 checksum of this track as a pressing whose audio is ours moved by
    // `shift` samples would give it (its sample m is our sample m + shift). Where the moved
    // track reaches into its neighbours their checksums are needed; empty when a sample it
    // needs was not kept, or a neighbour is missing. v2 cannot be moved this way.
    std::optional<uint32_t> ShiftedV1(int shift, const TTrackChecksums* previous,
                                      const TTrackChecksums* next) const;

private:
    void AddSamples(const unsigned char* pcm, size_t count);
    void Keep(const unsigned char* pcm, int64_t first, int64_t end);
    // Sample k (from 1) of the track, when kept.
    std::optional<uint32_t> Sample(int64_t k) const;

    TPlace FPlace;
    int64_t FIndex = 0; // samples taken so far
    // The samples the AccurateRip sums take (from 1) and the CUETools CRC's range (from 0,
    // end excluded).
    int64_t FArFirst = 1;
    int64_t FArLast = 0;
    int64_t FCtdbBegin = 0;
    int64_t FCtdbEnd = 0;
    uint32_t FCrc = 0;
    uint32_t FCtdbCrc = 0;
    uint32_t FV1 = 0;
    uint32_t FV2 = 0;
    uint32_t FFrame450 = 0;
    uint32_t FArSum = 0; // the samples the AccurateRip sums take, added as words
    // The samples kept to recognise another pressing: the head and tail of the track, and
    // those around sector 450.
    std::vector<uint32_t> FHead, FTail, FAround450;
    int64_t FTailFirst = 0;
    int FPeak = 0;
    // The bytes of a sample a piece ended inside.
    unsigned char FPartial[4] = {};
    size_t FPartialBytes = 0;
};
