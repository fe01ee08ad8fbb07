/*
 * Turns 16-bit little-endian PCM deliveries into a FLAC stream through libFLAC, writing only
 * through the caller's Write, Seek and Tell functions. Open builds a fresh TStream (encoder, seek
 * table and padding block) and starts it. Encode turns each delivery into 32-bit interleaved
 * samples, keeping a sample frame split across deliveries in FCarry. Finish ends the stream. A
 * failure thrown by the output inside a callback is kept in FFailure and raised once libFLAC
 * returns, ahead of libFLAC's own state string.
 */
#include "cd/FlacEncoder.h"

#include "cd/CDRIP.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

const QString kStartFailure = QStringLiteral("The FLAC encoder could not be started: %1");
// %1: the file as the user knows it.
const QString kEncodeFailure = QStringLiteral("The FLAC encoder failed (%2) while writing %1");
const QString kNoSeekTable = QStringLiteral("no room for its seek table");

constexpr unsigned kBitsPerSample = 16;

} // namespace

// libFLAC calls C functions; a failure of the output cannot travel through it as an exception,
// so it is kept and raised again once libFLAC has returned.
struct TFlacCallbacks
{
    // self is the TFlacEncoder given to init_stream; only the first failure is kept, and
    // FATAL_ERROR tells libFLAC to stop the stream.
    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte* data,
                                                size_t bytes, uint32_t, uint32_t, void* self)
    {
        auto* encoder = static_cast<TFlacEncoder*>(self);
        try {
            encoder->FOutput.Write(data, bytes);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        } catch (...) {
            if (!encoder->FFailure)
                encoder->FFailure = std::current_exception();
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
    }

    // Reached when libFLAC goes back to rewrite its metadata; a thrown failure is kept the same
    // way as for Write.
    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 position,
                                              void* self)
    {
        auto* encoder = static_cast<TFlacEncoder*>(self);
        try {
            encoder->FOutput.Seek(position);
            return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
        } catch (...) {
            if (!encoder->FFailure)
                encoder->FFailure = std::current_exception();
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
    }

    // A failure here is kept like the others, and libFLAC gets an error status instead of a
    // position.
    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* position,
                                              void* self)
    {
        auto* encoder = static_cast<TFlacEncoder*>(self);
        try {
            *position = encoder->FOutput.Tell();
            return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
        } catch (...) {
            if (!encoder->FFailure)
                encoder->FFailure = std::current_exception();
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        }
    }
};

// Owns the encoder and the two metadata objects together, so the metadata lives exactly as long as
// the encoder that points at it.
struct TFlacEncoder::TStream
{
    // libFLAC holds on to the metadata blocks until the stream is finished.
    ~TStream()
    {
        if (Encoder != nullptr)
            FLAC__stream_encoder_delete(Encoder); // finishes a stream still open
        if (SeekTable != nullptr)
            FLAC__metadata_object_delete(SeekTable);
        if (Padding != nullptr)
            FLAC__metadata_object_delete(Padding);
    }

    // Each member is allocated when a TStream is made; any may come back null, which Open checks
    // before use.
    FLAC__StreamEncoder* Encoder = FLAC__stream_encoder_new();
    FLAC__StreamMetadata* SeekTable = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    FLAC__StreamMetadata* Padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
};

TFlacEncoder::TFlacEncoder() = default;

// FOutput is emptied before Release deletes an encoder still open, so the finishing that delete
// performs cannot reach the sink's file.
TFlacEncoder::~TFlacEncoder()
{
    // A stream dropped unfinished writes nothing more: its file is being given up.
    FOutput = {};
    Release();
}

// Called before every Open and on each exit path, so an encoder never outlives its stream; the
// sample buffer is freed too.
void TFlacEncoder::Release()
{
    FStream.reset();
    FSamples = {};
}

void TFlacEncoder::Open(uint32_t sampleRate, unsigned channels, int level, uint64_t expectedSamples,
                        int32_t maxBytes, const QString& shownName, TOutput output)
{
    Release();
    FOutput = std::move(output);
    FShownName = shownName;
    // Only mono or stereo: 6 becomes 2 and 0 becomes 1.
    FChannels = std::clamp(channels, 1u, 2u);
    FCarried = 0;
    FFailure = nullptr;
    // An out-of-range level falls back to DefaultLevel rather than failing.
    if (level < 0 || level > MaxLevel)
        level = DefaultLevel;
    // A delivery and the partial sample frame before it, as 32-bit samples.
    FSamples.resize(size_t(std::max(maxBytes, 0)) / 2 + 2);

    FStream = std::make_unique<TStream>();
    FLAC__StreamEncoder* encoder = FStream->Encoder;
    if (encoder == nullptr || FStream->SeekTable == nullptr || FStream->Padding == nullptr) {
        Release();
        throw std::bad_alloc();
    }
    // Space left behind the seek table, so metadata can be revised in place.
    FStream->Padding->length = PaddingBytes;
    // Seek points are placed every SeekPointSeconds of samples up to expectedSamples; sorting with
    // compaction drops duplicates.
    if (!FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            FStream->SeekTable, SeekPointSeconds * sampleRate, expectedSamples) ||
        !FLAC__metadata_object_seektable_template_sort(FStream->SeekTable, true)) {
        Release();
        throw ECDRIPError(kStartFailure.arg(kNoSeekTable));
    }
    FLAC__StreamMetadata* blocks[] = {FStream->SeekTable, FStream->Padding};
    FLAC__stream_encoder_set_channels(encoder, FChannels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, kBitsPerSample);
    FLAC__stream_encoder_set_sample_rate(encoder, sampleRate);
    FLAC__stream_encoder_set_compression_level(encoder, unsigned(level));
    FLAC__stream_encoder_set_total_samples_estimate(encoder, expectedSamples);
    // The array is local, but libFLAC keeps the object pointers it holds, which TStream owns.
    FLAC__stream_encoder_set_metadata(encoder, blocks, 2);
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(encoder, &TFlacCallbacks::Write, &TFlacCallbacks::Seek,
                                         &TFlacCallbacks::Tell, nullptr, this);
    // Release runs only after the reason and the kept failure are copied, since it deletes the
    // encoder they come from.
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        // Writing the metadata failed: that failure (a full disk) is the cause to tell.
        const std::exception_ptr failure = FFailure;
        const QString reason =
            status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
                ? QString::fromLatin1(FLAC__stream_encoder_get_resolved_state_string(encoder))
                : QString::fromLatin1(FLAC__StreamEncoderInitStatusString[status]);
        Release();
        if (failure)
            std::rethrow_exception(failure);
        throw ECDRIPError(kStartFailure.arg(reason));
    }
}

void TFlacEncoder::Encode(const uint8_t* data, int32_t n)
{
    // Before Open, after Finish, or for an empty delivery nothing happens.
    if (!FStream || n <= 0)
        return;
    const int frameBytes = int(FChannels) * 2;
    size_t count = 0;
    // A sample frame split between two deliveries is joined first.
    if (FCarried > 0) {
        // Stereo example: 3 bytes carried and a 10-byte delivery; take 1 completes a frame (2
        // samples), then 8 of the 9 bytes left give 4 samples and 1 byte is carried.
        const int take = std::min(frameBytes - FCarried, int(n));
        std::memcpy(FCarry + FCarried, data, size_t(take));
        FCarried += take;
        data += take;
        n -= take;
        if (FCarried < frameBytes)
            return;
        for (int i = 0; i < frameBytes; i += 2)
            FSamples[count++] = qFromLittleEndian<int16_t>(FCarry + i);
        FCarried = 0;
    }
    const int32_t whole = n - n % frameBytes;
    for (int32_t i = 0; i < whole; i += 2)
        FSamples[count++] = qFromLittleEndian<int16_t>(data + i);
    FCarried = int(n - whole);
    std::memcpy(FCarry, data + whole, size_t(FCarried));
    // libFLAC counts sample frames, so interleaved samples are divided by channels: 6 stereo
    // samples are 3 frames.
    if (count > 0 && !FLAC__stream_encoder_process_interleaved(FStream->Encoder, FSamples.data(),
                                                               uint32_t(count / FChannels)))
        RaiseFailure();
}

void TFlacEncoder::Finish()
{
    if (!FStream)
        return;
    // The result and state string are read before Release deletes the encoder.
    const bool finished = FLAC__stream_encoder_finish(FStream->Encoder) != 0;
    const QString state =
        QString::fromLatin1(FLAC__stream_encoder_get_resolved_state_string(FStream->Encoder));
    const std::exception_ptr failure = FFailure;
    Release();
    // An output failure such as a full disk is the cause reported; libFLAC's state is used only
    // without one.
    if (failure)
        std::rethrow_exception(failure);
    if (!finished)
        throw ECDRIPError(kEncodeFailure.arg(FShownName, state));
}

void TFlacEncoder::RaiseFailure()
{
    // The stream stays open here; Finish or the destructor releases it.
    if (FFailure)
        std::rethrow_exception(FFailure);
    throw ECDRIPError(kEncodeFailure.arg(
        FShownName,
        QString::fromLatin1(FLAC__stream_encoder_get_resolved_state_string(FStream->Encoder))));
}
