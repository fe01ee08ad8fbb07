#include "cd/RipPipeline.h"

#include "cd/FileSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

using cdrip::CDEX_ERROR;
using cdrip::CDEX_JITTER_ERROR;
using cdrip::CDEX_RIPPING_DONE;
using cdrip::CDSTATUS;

namespace {

const QString kErrorSettingParameters = QStringLiteral("Error setting parameters");
const QString kInvalidParameters = QStringLiteral("Invalid CD-ROM parameters");
const QString kBadReadOffset =
    QStringLiteral("The read offset %1 is not one a drive can have: it lies between -%2 and %2 "
                   "samples (\"ReadOffset\" in the \"System\" section of the settings)");
constexpr int32_t kMaxReadOffset = 5880;
// %1: where on the disc, as RangeText gives it.
const QString kReadFailure = QStringLiteral(
    "Read error in %1: no audio could be read from the disc; it may have been removed");
const QString kCannotOpen =
    QStringLiteral("The drive could not be opened for reading %1: there may be no disc in it, its "
                   "tray may be open, or the disc cannot be read");

constexpr int32_t kTrue = -1;
// However long a drive says it may take to become ready, a job waits no longer than this.
constexpr int32_t kMaxSpinUpSeconds = 30;
constexpr int kReadyPollMilliseconds = 100;
// Audio read ahead of the encoder and the file at most: enough to ride out a slow write or a
// busy core, little enough to keep memory flat.
constexpr int64_t kQueuedMilliseconds = 2000;
// The thread that waits for a range lets the window's messages run at least this often.
constexpr auto kRoundInterval = std::chrono::milliseconds(10);

// A failure message with the library's word on its cause, when it has one.
QString WithCause(cdrip::ICDRipLibrary& library, const QString& message)
{
    char cause[1024];
    if (library.CR_GetLastErrorText(cause, sizeof cause) == CDEX_ERROR || cause[0] == 0)
        return message;
    return message + QStringLiteral(" (") + QString::fromUtf8(cause) + QLatin1Char(')');
}

// Where on the disc a range lies, for messages: its track when it is one, else its sectors.
QString RangeText(int trackNum, int32_t startSector, int32_t endSector)
{
    if (trackNum > 0)
        return QStringLiteral("track %1").arg(trackNum);
    return QStringLiteral("sectors %1 to %2").arg(startSector).arg(endSector);
}

// The chunks on their way from the reading stage to the writing stage: a fixed set of buffers
// the reader fills and the writer empties, so memory stays flat however long the track, and the
// reader waits while the writer is a whole queue behind.
class TChunkQueue
{
public:
    // Room for kQueuedMilliseconds of audio, and never fewer than two chunks, so one can be read
    // while the other is written.
    void Allocate(int32_t readSize, int64_t bytesPerSecond)
    {
        const int64_t budget = bytesPerSecond * kQueuedMilliseconds / 1000;
        const int64_t count = std::clamp<int64_t>(budget / std::max(readSize, 1), 2, 64);
        FBuffers.resize(size_t(count));
        for (std::vector<uint8_t>& buffer : FBuffers) {
            buffer.resize(size_t(readSize));
            FFree.push_back(buffer.data());
        }
    }

    // Reader: an empty buffer, once there is one; nullptr when the writer has stopped.
    uint8_t* Free()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FStopped || !FFree.empty(); });
        if (FStopped)
            return nullptr;
        uint8_t* buffer = FFree.front();
        FFree.pop_front();
        return buffer;
    }

    // Reader: `n` bytes of a buffer from Free() for the writer; with nothing in it, the buffer
    // is only given back.
    void Push(uint8_t* buffer, int32_t n)
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            if (n > 0)
                FFull.emplace_back(buffer, n);
            else
                FFree.push_front(buffer);
        }
        FChanged.notify_all();
    }

    // Reader: nothing more comes; the writer still writes what is queued.
    void Close()
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FClosed = true;
        }
        FChanged.notify_all();
    }

    // Writer: gives the buffer of the last Next() back and waits for the next chunk; false once
    // the queue is closed and empty.
    bool Next(const uint8_t*& data, int32_t& n)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        if (FTaken != nullptr) {
            FFree.push_back(FTaken);
            FTaken = nullptr;
            FChanged.notify_all();
        }
        FChanged.wait(lock, [this] { return FClosed || !FFull.empty(); });
        if (FFull.empty())
            return false;
        FTaken = FFull.front().first;
        data = FTaken;
        n = FFull.front().second;
        FFull.pop_front();
        return true;
    }

    // Writer: it can write no more; the reader stops at its next Free().
    void Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FStopped = true;
        }
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::vector<uint8_t>> FBuffers;
    std::deque<uint8_t*> FFree;
    std::deque<std::pair<uint8_t*, int32_t>> FFull;
    uint8_t* FTaken = nullptr;
    bool FClosed = false;
    bool FStopped = false;
};

std::atomic<int> gRunningThreads{0};

// Counted before its thread starts; uncounted as the thread's work ends.
struct TThreadCount
{
    ~TThreadCount() { --gRunningThreads; }
};

} // namespace

// One range on its way: the sink, the queue between the two stages, and what the stages tell
// the waiting thread. The first failure of any of them is the range's.
struct TRipPipeline::TJob
{
    explicit TJob(const TRangeRequest& request)
        : Sink(request.Coder, request.Encode, request.WriteWAV, request.Format, request.FlacLevel),
          Layout(LayoutOf(request.Format))
    {
    }

    void Fail(std::exception_ptr failure)
    {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            if (!Failure)
                Failure = std::move(failure);
        }
        Changed.notify_all();
    }
    bool Failed()
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        return Failure != nullptr;
    }
    void Note(const TChunkNote& note)
    {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            Notes.push_back(note);
        }
        Changed.notify_all();
    }

    // The writing stage: every chunk in the order read, then the tail the encoder's chunks
    // leave, unless the range failed.
    void Write()
    {
        try {
            const uint8_t* data = nullptr;
            int32_t n = 0;
            while (Queue.Next(data, n)) {
                if (Sums)
                    Sums->Add(reinterpret_cast<const char*>(data), size_t(n));
                if (Loudness)
                    Loudness->Add(reinterpret_cast<const char*>(data), size_t(n));
                Sink.Deliver(data, n);
            }
            if (!Failed())
                Sink.EncodeRemainder();
        } catch (...) {
            Fail(std::current_exception());
            Queue.Stop();
        }
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            WriterDone = true;
        }
        Changed.notify_all();
    }

    TFileSink Sink;
    TPcmLayout Layout;
    TChunkQueue Queue;
    // Written by the writing stage alone; read once both stages have ended.
    std::optional<TTrackChecksums> Sums;
    std::shared_ptr<TLoudness> Loudness;

    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<TChunkNote> Notes;
    std::exception_ptr Failure;
    bool WriterDone = false;
    bool Done = false; // the reader has finished the range
    // Known to the reader until the range is done.
    TRangeResult Result;
};

TRipPipeline::TRipPipeline(cdrip::ICDRipLibrary& library, TRangeRequest request,
                           const std::atomic<bool>& aborted)
    : FLib(library), FRequest(std::move(request)), FAborted(aborted),
      FJob(std::make_unique<TJob>(FRequest))
{
}

TRipPipeline::~TRipPipeline() = default;

const TRangeResult& TRipPipeline::Result() const
{
    return FJob->Result;
}

void TRipPipeline::Fail(std::exception_ptr failure)
{
    FJob->Fail(std::move(failure));
}

TRangeResult TRipPipeline::Run(const std::function<void(const std::vector<TChunkNote>&)>& round)
{
    TJob& job = *FJob;
    // Only CD audio as read has the checksums the databases know.
    if (FRequest.Checksums && FRequest.Format == STEREO44100)
        job.Sums.emplace(*FRequest.Checksums);
    if (FRequest.Loudness)
        job.Loudness = std::make_shared<TLoudness>(job.Layout.Channels, job.Layout.SampleRate);
    ++gRunningThreads;
    std::thread writer;
    try {
        writer = std::thread([&job] {
            const TThreadCount counted;
            job.Write();
        });
    } catch (...) {
        --gRunningThreads;
        throw;
    }
    std::thread reader;
    try {
        ++gRunningThreads;
        reader = std::thread([this] {
            const TThreadCount counted;
            ReadRange();
        });
    } catch (...) {
        --gRunningThreads;
        job.Queue.Close();
        writer.join();
        throw;
    }
    try {
        WaitForRange(round);
    } catch (...) {
        // No thread outlives its range, whatever happens to this one.
        job.Fail(std::current_exception());
        reader.join();
        writer.join();
        throw;
    }
    reader.join();
    writer.join();
    if (job.Failure)
        std::rethrow_exception(job.Failure);
    if (job.Sums && job.Sums->Samples() == FRequest.Checksums->Samples)
        job.Result.Checksums = job.Sums;
    // A cancelled range's loudness would be a part's, not the track's.
    if (job.Loudness && !FAborted)
        job.Result.Loudness = job.Loudness;
    return job.Result;
}

int TRipPipeline::RunningThreads()
{
    return gRunningThreads;
}

void TRipPipeline::ReadRange()
{
    TJob& job = *FJob;
    const int32_t startSector = FRequest.StartSector;
    const int32_t endSector = FRequest.EndSector;
    const QString where = RangeText(FRequest.TrackNum, startSector, endSector);
    int32_t readSize = 0;
    bool opened = false;
    try {
        // A value no drive has is a typing slip: ripping with it, or without it, would give
        // files that match no other drive's.
        const int32_t readOffset = FRequest.Params.nOffsetStart;
        if (std::abs(int64_t(readOffset)) > kMaxReadOffset)
            throw ECDRIPError(kBadReadOffset.arg(readOffset).arg(kMaxReadOffset));
        bool taken = false;
        try {
            taken = FLib.CR_SetCDROMParameters(&FRequest.Params) != CDEX_ERROR;
        } catch (...) {
            throw ECDRIPError(kErrorSettingParameters);
        }
        if (!taken)
            throw ECDRIPError(kInvalidParameters);
        // Aborted while waiting for the drive: no file, no message.
        opened = OpenRipper(readSize);
        // Every later track would fail the same way: the message says why.
        if (!opened && !FAborted)
            throw ECDRIPError(WithCause(FLib, kCannotOpen.arg(where)));
    } catch (...) {
        job.Fail(std::current_exception());
    }

    if (opened) {
        TFileSink& sink = job.Sink;
        const QString readFailure = kReadFailure.arg(where);
        try {
            if (readSize <= 0 || readSize > TFileSink::MaxReadSize)
                throw ECDRIPError(readFailure);
            sink.Open(readSize);
            sink.Create(FRequest.File);
            job.Result.FileName = sink.FileName();
            sink.WriteHeader(startSector, endSector);
            const TPcmLayout& layout = job.Layout;
            job.Queue.Allocate(readSize, int64_t(layout.Channels) * layout.SampleRate * 2);
            ReadChunks(readSize, readFailure);
        } catch (...) {
            job.Fail(std::current_exception());
        }
        job.Queue.Close();
        {
            // The stream is flushed and closed, and the file finished, after its last chunk.
            std::unique_lock<std::mutex> lock(job.Mutex);
            job.Changed.wait(lock, [&job] { return job.WriterDone; });
        }
        try {
            sink.Finish([this, &job] {
                std::exception_ptr failure;
                try {
                    job.Result.JitterErrors = FLib.CR_GetNumberOfJitterErrors();
                } catch (...) {
                    failure = std::current_exception();
                }
                try {
                    FLib.CR_CloseRipper();
                } catch (...) {
                    if (!failure)
                        failure = std::current_exception();
                }
                if (failure)
                    std::rethrow_exception(failure);
            });
        } catch (...) {
            job.Fail(std::current_exception());
        }
        job.Result.Finished = true;
    }

    job.Queue.Close();
    {
        const std::lock_guard<std::mutex> lock(job.Mutex);
        job.Done = true;
    }
    job.Changed.notify_all();
}

bool TRipPipeline::OpenRipper(int32_t& readSize)
{
    // A drive just closed or woken answers "not ready" while it spins up; its parameter block
    // says how long that may take (an image is ready at once and says 0). Until then opening
    // is tried again; Cancel ends the wait.
    const int32_t seconds = std::clamp(FRequest.Params.nSpinUpTime, int32_t(0), kMaxSpinUpSeconds);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (FLib.CR_OpenRipper(&readSize, FRequest.StartSector, FRequest.EndSector) != CDEX_ERROR)
            return true;
        if (FAborted || waited.elapsed() >= qint64(seconds) * 1000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPollMilliseconds));
    }
}

void TRipPipeline::ReadChunks(int32_t readSize, const QString& readFailure)
{
    TJob& job = *FJob;
    int failedCalls = 0;
    QElapsedTimer failingFor;
    QElapsedTimer callTimer;
    for (;;) {
        if (FAborted || job.Failed())
            break;
        uint8_t* buffer = job.Queue.Free();
        if (buffer == nullptr)
            break; // the writer failed
        int32_t n = 0;
        callTimer.start();
        const CDSTATUS s = FLib.CR_RipChunk(buffer, &n, kTrue);
        n = std::clamp(n, 0, readSize);
        job.Queue.Push(buffer, s != CDEX_ERROR ? n : 0);
        // A disc taken out or a sector that never reads fails every call (or delivers nothing,
        // ever); going on forever would hang the job, and reporting success would lie. A run of
        // such calls ends the range.
        if (s == CDEX_RIPPING_DONE || (s != CDEX_ERROR && n > 0)) {
            failedCalls = 0;
        } else {
            if (failedCalls++ == 0)
                failingFor = callTimer;
            if (failedCalls >= TCDRIP::MaxFailedChunks ||
                failingFor.elapsed() >= TCDRIP::MaxFailedMilliseconds)
                throw ECDRIPError(WithCause(FLib, readFailure));
        }
        TChunkNote note;
        if (s == CDEX_JITTER_ERROR) {
            note.Jitter = true;
            FLib.CR_GetLastJitterErrorPosition(&note.JitterFirst, &note.JitterLast);
        }
        note.Percent = uint16_t(std::clamp(FLib.CR_GetPercentCompleted(), 0, 100));
        job.Note(note);
        if (s == CDEX_RIPPING_DONE)
            break;
    }
}

void TRipPipeline::WaitForRange(const std::function<void(const std::vector<TChunkNote>&)>& round)
{
    TJob& job = *FJob;
    // Messages go on running until both stages are done, as a stage may be waiting on one.
    for (bool done = false; !done;) {
        std::vector<TChunkNote> notes;
        {
            std::unique_lock<std::mutex> lock(job.Mutex);
            const auto ready = [&job] { return job.Done || !job.Notes.empty(); };
#if defined(__SANITIZE_THREAD__)
            // This compiler's ThreadSanitizer cannot follow a wait on the monotonic clock and
            // would take everything handed over after one for a race; under it the wait is
            // timed by the system clock instead.
            job.Changed.wait_until(lock, std::chrono::system_clock::now() + kRoundInterval, ready);
#else
            job.Changed.wait_for(lock, kRoundInterval, ready);
#endif
            notes.swap(job.Notes);
            done = job.Done;
        }
        round(notes);
    }
}
