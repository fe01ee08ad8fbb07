#pragma once

#include "cd/CDRIP.h"
#include "cd/CDRipLibrary.h"
#include "cd/Loudness.h"
#include "cd/TrackChecksums.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TLameCoder;

// What one chunk call reported, for the thread that waits for the range to pass on.
struct TChunkNote
{
    uint16_t Percent = 0;
    bool Jitter = false;
    int32_t JitterFirst = 0;
    int32_t JitterLast = 0;
};

// One range to extract, taken by value: the reading thread works on this copy alone, so
// nothing it reads or writes is shared with the calling thread while that one runs window
// messages (which may touch the component and its parameter block).
struct TRangeRequest
{
    cdrip::CDROMPARAMS Params{}; // handed to the library for this range; the read offset in it
    int32_t StartSector = 0;
    int32_t EndSector = 0;
    int TrackNum = 0; // the track the range is, for messages; 0 for a bare range
    TRangeFile File;
    TLameCoder* Coder = nullptr; // not owned; used only while the range runs
    bool Encode = false;
    bool WriteWAV = false;
    // Given, with Encode false: a FLAC file at this compression level.
    std::optional<int> FlacLevel;
    TOutputFormat Format = STEREO44100;
    // Set: the checksums of the audio are worked out as it passes to the file (CD audio only).
    std::optional<TTrackChecksums::TPlace> Checksums;
    // Set: the audio's loudness is measured as it passes to the file.
    bool Loudness = false;
};

// What a range that ran to its end left.
struct TRangeResult
{
    QString FileName;         // the file written; empty when the library refused the range
    bool Finished = false;    // the range was opened, and closed again
    int32_t JitterErrors = 0; // the library's count, once finished
    // The audio's checksums, when asked for and every chunk reached the file.
    std::optional<TTrackChecksums> Checksums;
    // The audio's loudness, when asked for and the range ran to its end.
    std::shared_ptr<TLoudness> Loudness;
};

// The two-thread extraction of one range: the disc is read on one thread, the encoder and the
// file are fed on another, and the calling thread only waits, so a slow read or a slow disk
// never holds up the window. Memory stays flat however long the range: a fixed set of buffers
// passes between the stages.
class TRipPipeline
{
public:
    // `aborted` is read between chunks and while waiting for the drive; it must outlive Run.
    TRipPipeline(cdrip::ICDRipLibrary& library, TRangeRequest request,
                 const std::atomic<bool>& aborted);
    ~TRipPipeline();
    TRipPipeline(const TRipPipeline&) = delete;
    TRipPipeline& operator=(const TRipPipeline&) = delete;

    // Runs the range to its end. `round` runs on the calling thread at least every few
    // milliseconds with the chunk notes that came meanwhile (often none), until both stages are
    // done. Raises the range's first failure once the file is finished and closed and both
    // threads have ended.
    TRangeResult Run(const std::function<void(const std::vector<TChunkNote>&)>& round);
    // What the range left, also when Run raised; valid once Run has returned or raised.
    const TRangeResult& Result() const;
    // Ends the range with `failure` unless it already failed: for what a round raised.
    void Fail(std::exception_ptr failure);

    // How many stage threads of every range in the process are still running: an exit that
    // cannot wait for Run to return (the display gone under the window) waits for this to be 0.
    static int RunningThreads();

private:
    struct TJob;
    void ReadRange();
    void ReadChunks(int32_t readSize, const QString& readFailure);
    bool OpenRipper(int32_t& readSize);
    void WaitForRange(const std::function<void(const std::vector<TChunkNote>&)>& round);

    cdrip::ICDRipLibrary& FLib;
    const TRangeRequest FRequest;
    const std::atomic<bool>& FAborted;
    std::unique_ptr<TJob> FJob;
};
