#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// One FLAC stream encoded as the audio passes, through libFLAC: 16-bit little-endian PCM in,
// the stream out through the caller's file operations. The stream begins with a STREAMINFO, a
// SEEKTABLE laid out for the expected length and a PADDING block that later tags can fill
// without rewriting the file; finishing revises STREAMINFO (the true sample count, the MD5 of
// the audio) and the seek points in place, so the file operations must reach back to its start.
class TFlacEncoder
{
public:
    // What the stream is written through. Write and Seek raise on failure; the failure comes
    // out of the encoder's call that caused it.
    struct TOutput
    {
        std::function<void(const uint8_t* data, size_t count)> Write;
        std::function<void(uint64_t position)> Seek;
        std::function<uint64_t()> Tell;
    };

    static constexpr int DefaultLevel = 5;
    static constexpr int MaxLevel = 8;
    // Room for a few tags without rewriting the whole file to make it.
    static constexpr unsigned PaddingBytes = 8192;
    // A seek point every this many seconds: players find any place within a frame or two.
    static constexpr unsigned SeekPointSeconds = 10;

    TFlacEncoder();
    ~TFlacEncoder();
    TFlacEncoder(const TFlacEncoder&) = delete;
    TFlacEncoder& operator=(const TFlacEncoder&) = delete;

    // Starts the stream and writes its metadata. `level` 0..8 (out of range: DefaultLevel);
    // `expectedSamples` per channel lays out the seek table, and may be wrong: the true count is
    // what finishing records. `maxBytes` is the largest delivery Encode will be given. `shownName`
    // names the file in messages. Raises ECDRIPError when libFLAC refuses to start.
    void Open(uint32_t sampleRate, unsigned channels, int level, uint64_t expectedSamples,
              int32_t maxBytes, const QString& shownName, TOutput output);
    bool IsOpen() const { return FStream != nullptr; }

    // Encodes `n` bytes of interleaved samples. Bytes that do not make a whole sample frame wait
    // for the next delivery. Raises the output's failure, or ECDRIPError when libFLAC fails.
    void Encode(const uint8_t* data, int32_t n);
    // Encodes what is buffered, revises the metadata and ends the stream; safe to call on a
    // stream that failed or never opened. Raises as Encode.
    void Finish();

private:
    friend struct TFlacCallbacks; // libFLAC's calls back into the output
    [[noreturn]] void RaiseFailure();
    void Release();

    struct TStream; // libFLAC's encoder and the metadata blocks it holds on to
    std::unique_ptr<TStream> FStream;
    TOutput FOutput;
    QString FShownName;
    unsigned FChannels = 2;
    std::vector<int32_t> FSamples;
    uint8_t FCarry[4] = {};
    int FCarried = 0;
    std::exception_ptr FFailure; // what an output operation raised inside libFLAC
};
