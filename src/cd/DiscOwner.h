#pragma once

#include "cd/CDRipLibrary.h"
#include "cd/DriveThread.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class TCDRIP;
class TDriveWatch;

// The one owner of the CD drives: the drive list and the picked drive, the disc read from it,
// the questions asked of it once a second, ejecting, the player, and the thread the slow library
// calls run on. The window and the command line both reach the drives through it; the window
// only shows what its events tell.
//
// The ripping library takes one caller at a time. Free() is the one place that decides whether
// the owner's thread may call it now: not while the drive thread has a job queued or running,
// and not while a rip holds the drives (HoldForJob). Every library call the owner makes on its
// own thread goes through that gate.
class TDiscOwner : public QObject
{
    Q_OBJECT
public:
    // A drive list made anew.
    struct TDriveList
    {
        QStringList Names;       // each drive's text, in drive-number order
        int32_t Picked = -1;     // the drive picked in it, whose disc is read next
        QStringList Problems;    // why entries named for the list were left out, a line each
        QStringList NewProblems; // the lines of Problems not told with an earlier list
        bool ProblemsChanged = false;
    };
    // What one answer of the drive brought about the picked drive's disc.
    struct TDiscNews
    {
        bool Read = false;          // the disc was read: the ripper holds what it found
        bool NewDisc = false;       // Read, and not the disc shown before: show it anew
        bool MediumChanged = false; // the drive said something new of what it holds
        bool AfterList = false;     // the read that follows a drive list made anew
        bool Idle = false;          // no other job waits for the drive
    };

    using TDriveListEvent = std::function<void(QObject* sender, const TDriveList& list)>;
    using TReadingEvent = std::function<void(QObject* sender)>;
    using TDiscEvent = std::function<void(QObject* sender, const TDiscNews& news)>;
    using TEjectRefusedEvent = std::function<void(QObject* sender, const QString& reason)>;
    // `tell`: the failure came from what the user asked for (the start-up's are not told).
    using TDriveFailureEvent =
        std::function<void(QObject* sender, std::exception_ptr failure, bool tell)>;

    // `ripper` must outlive the owner. `watchFolder`: the device folder watched for drives that
    // come and go; empty watches none.
    explicit TDiscOwner(TCDRIP& ripper, const QString& watchFolder = {}, QObject* parent = nullptr);
    // A read still blocked in the drive is left to end on its own (see TDriveThread).
    ~TDiscOwner() override;

    TDiscOwner(const TDiscOwner&) = delete;
    TDiscOwner& operator=(const TDiscOwner&) = delete;

    TCDRIP& Ripper() const { return FRipper; }

    // --- events; each runs on the owner's thread, from its event loop or inside a call ---
    TDriveListEvent OnDriveList;
    // A job did not answer within DriveAnswerMs: the drive is still reading (a disc spinning
    // up), and ListPending() tells whether a new drive list is among what is awaited.
    TReadingEvent OnReadingDisc;
    // The answer about the picked drive's disc; older jobs' answers are dropped.
    TDiscEvent OnDisc;
    // Eject left the disc in; told from the event loop.
    TEjectRefusedEvent OnEjectRefused;
    TDriveFailureEvent OnFailure;
    // Whether the player is on; a drive list made anew stops the library's player, so it waits
    // for the player to be off. Unbound: off.
    std::function<bool()> PlayerOn;

    // How long a disc load, or the poll's question to the drive, is waited for before the owner
    // goes on without it: a disc image or a spinning disc answers well within it.
    static constexpr int DriveAnswerMs = 200;

    // --- the one rule ---

    // True when the owner's thread may call the ripping library now.
    bool Free() const;
    // Waits up to `waitMs` for the drive thread's jobs to end, taking in their answers, then
    // tells Free().
    bool WaitFree(int waitMs = DriveAnswerMs);
    // A new drive list is asked for and not yet taken in.
    bool ListPending() const { return FListsPending > 0; }

    // --- the drives, as the last list and read left them ---
    const QStringList& DriveNames() const { return FNames; }
    const QStringList& Devices() const { return FDevices; }
    const QStringList& Problems() const { return FProblems; }
    int32_t Picked() const { return FPicked; }
    // What the picked drive last said of its disc (cdrip::CDMEDIUM_...).
    int32_t MediumState() const { return FMediumState; }

    // --- asynchronous: the window ---

    // The start-up's drive list and its first drive's disc; their failures are not told.
    void Start();
    // The user picked drive `drive`: the player stops, the disc is read at once.
    void Load(int32_t drive);
    // Opens the tray of the picked drive; a refusal is told through OnEjectRefused.
    void Eject();
    // The drives came or went: the list is made again, the picked drive staying picked while it
    // is there. Put off while a rip holds the drives or the player is on.
    void DriveListChanged();
    // Once a second: takes in the drive's answers, makes a list put off, asks an empty drive
    // what it holds (reading a disc that went in, and one that did not read ever less often),
    // and a full one whether its disc was swapped.
    void Poll();

    // --- synchronous: the command line. Raise ECDRIPError when the library fails ---
    void SurveyNow();
    void LoadNow(int32_t drive);

    // --- the player, through the gate: refused (false, nothing asked) while not Free() ---
    bool PlayTrack(int32_t trackNumber);
    bool PauseCD(bool pause);
    bool StopPlay();
    // False too when the drive cannot be asked now.
    bool IsPlaying();

    // A rip has the drives to itself while this lives: nothing lists, polls, reads or plays on
    // them, and a drive list change seen meanwhile is made right after. Take it once Free().
    class THold
    {
    public:
        THold(THold&& other) noexcept : FOwner(other.FOwner) { other.FOwner = nullptr; }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
        THold& operator=(THold&&) = delete;
        ~THold();

    private:
        friend class TDiscOwner;
        explicit THold(TDiscOwner* owner) : FOwner(owner) {}
        TDiscOwner* FOwner;
    };
    [[nodiscard]] THold HoldForJob();
    bool Held() const { return FHolds > 0; }

private:
    struct TDriveJob;
    struct TResult;
    // On the drive thread: library calls only, nothing of the owner.
    static void DoJob(cdrip::ICDRipLibrary& library, TResult& result);
    // Runs `job` on the drive thread; with `wait`, takes its answer in at once when the drive
    // answers within DriveAnswerMs, else tells OnReadingDisc.
    void Post(const TDriveJob& job, bool wait = true);
    // Runs `job` on this thread and takes its answer in; failures are raised.
    void RunNow(const TDriveJob& job);
    void TakeResult(TResult& result);
    void TakeDriveList(TResult& result);
    // The gate: the ripper when the library may be called from this thread, else null.
    TCDRIP* Player();
    void Release();

    TCDRIP& FRipper;
    std::unique_ptr<TDriveThread> FDrive;
    TDriveWatch* FWatch = nullptr;
    // The newest job whose answer about the disc may still be taken in: a newer pick drops an
    // older load's result.
    int FSerial = 0;
    int FListsPending = 0;
    int FHolds = 0;
    // The drives changed while the list could not be made again; it is made once it can.
    bool FListStale = false;
    TReadBackoff FBackoff;
    int32_t FMediumState = cdrip::CDMEDIUM_UNKNOWN;
    int32_t FPicked = -1;
    QStringList FNames;
    QStringList FDevices; // the device of each drive, to find the picked one in a new list
    QStringList FProblems;
};
