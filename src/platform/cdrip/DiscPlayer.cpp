/*
 * Runs TDiscPlayer on three threads. Play resets the ring and the counters, opens an SDL audio
 * device and starts ReaderLoop, which reads the disc in chunks of 15 sectors and waits on FSpace
 * until the ring has room for each chunk. Fill, on SDL's thread, empties the ring into the device
 * buffer, pads any shortfall with silence, counts the frames it played, and sets FFinished once
 * the reader is done and the ring is empty. Position, polled from the window thread, turns that
 * frame count, or the time elapsed when no device opened, into a sector, and releases the device
 * and the reader when the range has ended.
 */
#include "platform/cdrip/DiscPlayer.h"

#include "platform/cdrip/CdioLock.h"
#include "platform/cdrip/DriveDevice.h"

#include <SDL.h>
#include <algorithm>
#include <cstring>

namespace cdrip {

namespace {

// A sector of 2352 bytes is 588 stereo 16-bit frames of 4 bytes, and 75 sectors × 588 frames gives
// 44100 frames a second; the ring of 150 sectors is 352800 bytes.
constexpr int SectorBytes = 2352;
constexpr int FramesPerSector = 588;
constexpr int FrameBytes = 4;
constexpr int SampleRate = 44100;
constexpr int RingSectors = 150;  // two seconds ahead of the sound device
constexpr int ReadSectors = 15;   // a fifth of a second per disc read
constexpr int MaxFailedReads = 5; // then the disc is taken as gone and playback ends

} // namespace

TDiscPlayer::TDiscPlayer(bool soundDevice)
    : FRing(size_t(RingSectors) * SectorBytes), FAudioUnavailable(!soundDevice)
{
}

TDiscPlayer::~TDiscPlayer()
{
    // Stop runs before SDL's audio is shut down, so the device is already closed and the reader
    // joined.
    Stop();
    if (FAudioInit)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool TDiscPlayer::OpenDevice()
{
    if (FAudioUnavailable)
        return false;
    if (!FAudioInit) {
        // The program handles its own signals; the sound server shows the program's name.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Tarvik");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            // A failed initialisation is never retried; later Plays go straight to clock mode.
            FAudioUnavailable = true;
            return false;
        }
        FAudioInit = true;
    }
    SDL_AudioSpec want{};
    want.freq = SampleRate;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    // 2048 frames per callback is about 46 ms of sound at 44100 Hz.
    want.samples = 2048;
    want.callback = &TDiscPlayer::AudioCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device wants.
    FDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    return FDevice != 0;
}

void TDiscPlayer::CloseDevice()
{
    if (FDevice != 0) {
        // Waits for a callback in progress, so nothing touches the ring afterwards.
        SDL_CloseAudioDevice(FDevice);
        // Resetting FDevice makes UsesSoundDevice report false and makes a second close do
        // nothing.
        FDevice = 0;
    }
}

bool TDiscPlayer::Play(TOpen open, int32_t first, int32_t last, TMediumCheck mediumPresent)
{
    // Stop joins any earlier reader and closes its device, so the reset below runs with no other
    // thread touching the ring. An empty range is refused only after that.
    Stop();
    if (last < first)
        return false;
    FFirst = first;
    FLast = last;
    FPaused = false;
    FPlayedFrames = 0;
    FLastRelative = 0;
    // Position reports the first sector until any frame has played.
    FLastAbsolute = first;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FRingRead = FRingFill = 0;
        FReaderDone = false;
        FStopReader = false;
    }
    FFinished = false;
    FStarted = true;
    // In clock mode no reader is started, so `open` and `mediumPresent` are never called.
    FClockMode = !OpenDevice();
    if (FClockMode) {
        FClockStart = std::chrono::steady_clock::now();
        FClockBanked = 0;
        return true;
    }
    FReader =
        std::thread(&TDiscPlayer::ReaderLoop, this, std::move(open), std::move(mediumPresent));
    // SDL opens the device paused; once it is unpaused, the callback plays silence until the
    // reader's first chunk arrives.
    SDL_PauseAudioDevice(FDevice, 0);
    return true;
}

void TDiscPlayer::Pause(bool pause)
{
    if (!FStarted || pause == FPaused)
        return;
    FPaused = pause;
    if (FClockMode) {
        const auto now = std::chrono::steady_clock::now();
        if (pause)
            FClockBanked = ClockFrames();
        FClockStart = now;
        return;
    }
    // While the device is paused SDL makes no callbacks, so FPlayedFrames, and with it the
    // position, holds still.
    SDL_PauseAudioDevice(FDevice, pause ? 1 : 0);
}

void TDiscPlayer::StopReader()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The flag is set under FLock so that the reader's wait sees it; notify_all wakes the
        // reader if it is waiting for room.
        FStopReader = true;
    }
    FSpace.notify_all();
    if (FReader.joinable())
        FReader.join();
}

void TDiscPlayer::Stop()
{
    int32_t relative, absolute;
    // Records where playback stood before anything is torn down.
    Position(relative, absolute);
    FStarted = false;
    // The device is closed before the reader is joined, so after Stop neither SDL's thread nor the
    // reader touches the ring.
    CloseDevice();
    StopReader();
    FFinished = true;
    FClockMode = false;
    FPaused = false;
}

int64_t TDiscPlayer::ClockFrames()
{
    if (FPaused)
        return FClockBanked;
    const auto elapsed = std::chrono::steady_clock::now() - FClockStart;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // For example, 1.5 s since FClockStart adds 1500000 × 44100 / 1000000 = 66150 frames.
    return FClockBanked + us * SampleRate / 1000000;
}

void TDiscPlayer::Position(int32_t& relative, int32_t& absolute)
{
    if (FStarted) {
        const int64_t total = int64_t(FLast - FFirst + 1) * FramesPerSector;
        int64_t frames;
        bool finished;
        if (FClockMode) {
            frames = std::min(ClockFrames(), total);
            finished = frames >= total;
        } else {
            // The callback counts its frames before it raises the flag, so a count read after
            // the flag was seen is final.
            finished = FFinished;
            frames = FPlayedFrames.load();
        }
        // For example, range 1000..1149 has 150 × 588 = 88200 frames; 66150 frames give relative
        // 112 and absolute 1112. The clamp to 149 keeps a finished range on its last sector.
        FLastRelative = int32_t(std::min(frames / FramesPerSector, total / FramesPerSector - 1));
        FLastAbsolute = FFirst + FLastRelative;
        // The end of the range (or of a disc that went away) has been reached: let the sound
        // device go; the position stays on the last sector played.
        if (finished) {
            FStarted = false;
            FFinished = true;
            CloseDevice();
            StopReader();
        }
    }
    relative = FLastRelative;
    absolute = FLastAbsolute;
}

bool TDiscPlayer::Playing()
{
    int32_t relative, absolute;
    // Called first so that a range that has ended is noticed and FStarted is cleared.
    Position(relative, absolute);
    return FStarted && !FPaused;
}

void TDiscPlayer::AudioCallback(void* self, uint8_t* stream, int len)
{
    static_cast<TDiscPlayer*>(self)->Fill(stream, len);
}

void TDiscPlayer::Fill(uint8_t* stream, int len)
{
    size_t given = 0;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        const size_t want = std::min(size_t(len), FRingFill);
        while (given < want) {
            // Copies in runs split where the ring wraps: with the read point at 352000 and 8192
            // bytes wanted, 800 bytes come from the end and 7392 from the start.
            const size_t run = std::min(want - given, FRing.size() - FRingRead);
            std::memcpy(stream + given, FRing.data() + FRingRead, run);
            FRingRead = (FRingRead + run) % FRing.size();
            given += run;
        }
        FRingFill -= given;
        done = FReaderDone && FRingFill == 0;
    }
    if (given < size_t(len))
        std::memset(stream + given, 0, size_t(len) - given);
    // Only real audio is counted, so padding with silence does not move the position.
    FPlayedFrames += int64_t(given / FrameBytes);
    FSpace.notify_one();
    if (done)
        FFinished = true;
}

void TDiscPlayer::ReaderLoop(TOpen open, TMediumCheck mediumPresent)
{
    std::unique_ptr<IDriveHandle> drive;
    {
        std::lock_guard<std::mutex> lock(CdioMutex());
        drive = open();
    }
    std::vector<uint8_t> buffer(size_t(ReadSectors) * SectorBytes);
    int32_t next = FFirst;
    int failures = 0;
    // A handle that did not open skips straight to FReaderDone, and Fill then ends the playback
    // once the ring is empty.
    while (drive && next <= FLast) {
        // The last chunk may be short: a range of 100 sectors reads six chunks of 15 and then one
        // of 10.
        const int count = std::min(ReadSectors, FLast - next + 1);
        bool ok = mediumPresent ? mediumPresent() : true;
        bool gone = !ok;
        if (ok) {
            std::lock_guard<std::mutex> lock(CdioMutex());
            ok = drive->ReadAudio(next, count, buffer.data());
            // A disc taken out ends the track at once, not after its silence has played.
            gone = !ok && drive->UnitState() == TUnitState::NoMedium;
        }
        if (gone)
            break;
        if (!ok) {
            // Only consecutive failures count, since any good read resets the count to 0.
            if (++failures >= MaxFailedReads)
                break;
            // An unreadable stretch plays as silence rather than stopping the track.
            std::memset(buffer.data(), 0, buffer.size());
        } else {
            failures = 0;
        }
        const size_t bytes = size_t(count) * SectorBytes;
        std::unique_lock<std::mutex> lock(FLock);
        // Waits for room for the whole chunk; the ring holds ten chunks.
        FSpace.wait(lock, [&] { return FStopReader || FRing.size() - FRingFill >= bytes; });
        if (FStopReader)
            break;
        size_t put = 0;
        // The write point is the read point plus the fill, taken modulo the ring size.
        size_t at = (FRingRead + FRingFill) % FRing.size();
        while (put < bytes) {
            const size_t run = std::min(bytes - put, FRing.size() - at);
            std::memcpy(FRing.data() + at, buffer.data() + put, run);
            at = (at + run) % FRing.size();
            put += run;
        }
        FRingFill += bytes;
        next += count;
    }
    {
        std::lock_guard<std::mutex> lock(CdioMutex());
        // The handle is released under libcdio's lock, like every other use of it.
        drive.reset();
    }
    std::lock_guard<std::mutex> lock(FLock);
    // Set under FLock, so that Fill sees it together with a consistent FRingFill.
    FReaderDone = true;
}

} // namespace cdrip
