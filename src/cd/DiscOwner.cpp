#include "cd/DiscOwner.h"

#include "cd/CDRIP.h"
#include "platform/cdrip/DriveWatch.h"

#include <QTimer>

#include <algorithm>
#include <utility>

using cdrip::ICDRipLibrary;

namespace {

// Whether two tables of contents are of the same disc.
bool SameTracks(const TTrackList& a, const TTrackList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.second->StartSector == y.second->StartSector &&
               x.second->EndSector == y.second->EndSector &&
               x.second->TrackType == y.second->TrackType;
    });
}

} // namespace

// What the drive thread is asked to do, in this order.
struct TDiscOwner::TDriveJob
{
    enum TRead
    {
        None,
        Load,    // read the disc of Drive
        Changed, // read it again when the library says the disc is another
        Medium   // ask the empty drive what it holds; read when a disc went in, or ReadDue
    };
    int Serial = 0;
    bool StopPlayer = false;
    bool Eject = false;
    // Make the drive list again, then (ThenLoad) read the disc of the drive KeepDevice, else
    // the first.
    bool Survey = false;
    bool ThenLoad = true;
    bool Start = false; // the survey of start-up and its load, whose failures are not told
    // Survey: the drive to keep picked. Load after a survey, with KeepDisc: the drive that was
    // picked before; when it is still the one and holds the same disc, that disc stays shown.
    QString KeepDevice;
    bool KeepDisc = false;
    bool AfterList = false;
    TRead Read = None;
    int32_t Drive = -1;
    bool ReadDue = false;
    int32_t LastMedium = cdrip::CDMEDIUM_UNKNOWN;
};

struct TDiscOwner::TResult
{
    TDriveJob Job;
    TCDRIP::TDriveSurvey Survey;
    int32_t Drive = -1; // the drive a survey picked
    bool Asked = false; // the drive was asked what it holds
    int32_t Medium = cdrip::CDMEDIUM_UNKNOWN;
    bool MediumChanged = false;
    bool Read = false; // Disc holds what a read found
    TCDRIP::TDiscReading Disc;
    QString EjectRefusal; // why Eject left the disc in
    std::exception_ptr Failure;
};

TDiscOwner::TDiscOwner(TCDRIP& ripper, const QString& watchFolder, QObject* parent)
    : QObject(parent), FRipper(ripper)
{
    if (!watchFolder.isEmpty()) {
        FWatch = new TDriveWatch(watchFolder, this);
        FWatch->OnChange = [this] { DriveListChanged(); };
    }
}

TDiscOwner::~TDiscOwner()
{
    // No answer may come back to an owner half gone.
    FDrive.reset();
}

bool TDiscOwner::Free() const
{
    return FHolds == 0 && (!FDrive || FDrive->Idle());
}

bool TDiscOwner::WaitFree(int waitMs)
{
    if (Held())
        return false;
    return (!FDrive || FDrive->WaitIdle(waitMs)) && Free();
}

TCDRIP* TDiscOwner::Player()
{
    return Free() ? &FRipper : nullptr;
}

void TDiscOwner::DoJob(ICDRipLibrary& library, TResult& r)
{
    const TDriveJob& job = r.Job;
    try {
        if (job.StopPlayer)
            library.CR_StopPlayTrack();
        if (job.Eject && library.CR_EjectCD(-1) == cdrip::CDEX_ERROR) {
            char text[1024];
            if (library.CR_GetLastErrorText(text, sizeof text) != cdrip::CDEX_ERROR)
                r.EjectRefusal = QString::fromUtf8(text);
        }
        int32_t drive = job.Drive;
        bool read = job.Read == TDriveJob::Load;
        if (job.Survey) {
            r.Survey = TCDRIP::SurveyDrives(library);
            const qsizetype kept =
                job.KeepDevice.isEmpty() ? -1 : r.Survey.Devices.indexOf(job.KeepDevice);
            // A drive that went is followed by the first one, as a disc taken out would be.
            r.Drive = r.Survey.Names.isEmpty() ? -1 : int32_t(std::max<qsizetype>(kept, 0));
        } else if (job.Read == TDriveJob::Changed) {
            read = library.CR_DiscChanged() == 1;
        } else if (job.Read == TDriveJob::Medium) {
            int32_t changed = 0;
            r.Medium = library.CR_GetMediumState(&changed);
            r.MediumChanged = changed == 1;
            r.Asked = true;
            // An empty tray is not read at all; a disc that went in is read at once.
            read = r.Medium != cdrip::CDMEDIUM_NONE &&
                   (job.ReadDue || r.MediumChanged || r.Medium != job.LastMedium);
        }
        if (!read)
            return;
        r.Disc = TCDRIP::ReadDisc(library, drive);
        r.Read = true;
        // Whether a disc that gave nothing is still spinning up.
        if (r.Disc.Tracks.empty()) {
            r.Medium = library.CR_GetMediumState(nullptr);
            r.Asked = true;
        }
    } catch (...) {
        r.Failure = std::current_exception();
    }
}

void TDiscOwner::Post(const TDriveJob& job, bool wait)
{
    // A rip's hold keeps every job off the drives; nothing may post one meanwhile.
    Q_ASSERT(!Held());
    if (!FDrive)
        FDrive = std::make_unique<TDriveThread>();
    auto result = std::make_shared<TResult>();
    result->Job = job;
    result->Job.LastMedium = FMediumState;
    if (job.Survey)
        ++FListsPending;
    ICDRipLibrary* library = &FRipper.Library();
    // The work holds nothing of the owner, so an owner gone under a read that blocks leaves it
    // nothing to reach; the answer comes back through the drive thread, which the owner owns.
    FDrive->Post([library, result] { DoJob(*library, *result); },
                 [this, result] { TakeResult(*result); });
    if (wait && FDrive->WaitIdle(DriveAnswerMs))
        return;
    if (OnReadingDisc)
        OnReadingDisc(this);
}

void TDiscOwner::RunNow(const TDriveJob& job)
{
    Q_ASSERT(Free());
    TResult result;
    result.Job = job;
    result.Job.LastMedium = FMediumState;
    DoJob(FRipper.Library(), result);
    if (result.Failure)
        std::rethrow_exception(result.Failure);
    if (job.Survey)
        ++FListsPending;
    TakeResult(result);
}

void TDiscOwner::TakeResult(TResult& r)
{
    if (r.Job.Survey)
        --FListsPending;
    // Nothing changes the disc or the drive parameters under a rip; a list is made after it.
    if (Held()) {
        FListStale = FListStale || r.Job.Survey;
        return;
    }
    // Told from the event loop, not from inside the drive thread's hand-over.
    if (!r.EjectRefusal.isEmpty())
        QTimer::singleShot(0, this, [this, reason = r.EjectRefusal] {
            if (OnEjectRefused)
                OnEjectRefused(this, reason);
        });
    const bool current = r.Job.Serial == FSerial;
    if (r.Failure) {
        if (OnFailure)
            OnFailure(this, r.Failure, current && !r.Job.Start);
        return;
    }

    if (r.Job.Survey) {
        const QString before = FDevices.value(FPicked);
        TakeDriveList(r);
        if (!current || !r.Job.ThenLoad)
            return;
        // The list shows at once; the picked drive's disc is read next (the library let go of
        // it while it made the list).
        TDriveJob load;
        load.Serial = r.Job.Serial;
        load.Read = TDriveJob::Load;
        load.Drive = r.Drive;
        load.KeepDisc = !r.Job.Start;
        load.KeepDevice = before;
        load.Start = r.Job.Start;
        load.AfterList = true;
        Post(load, false);
        return;
    }
    // A newer pick, eject or survey has the last word on the disc.
    if (!current)
        return;

    TDiscNews news;
    if (r.Asked) {
        news.MediumChanged = r.Medium != r.Job.LastMedium;
        if (r.MediumChanged || news.MediumChanged)
            FBackoff.Reset();
        FMediumState = r.Medium;
    }
    if (r.Read) {
        // A drive list made again around the same drive and disc keeps the disc as it is shown,
        // titles typed and ticks included.
        const bool same = r.Job.KeepDisc && !r.Disc.Tracks.empty() &&
                          r.Job.KeepDevice == FDevices.value(r.Job.Drive) &&
                          SameTracks(FRipper.Tracks, r.Disc.Tracks);
        if (!same && IsPlaying())
            StopPlay();
        FRipper.TakeDisc(std::move(r.Disc));
        if (FRipper.Tracks.empty())
            FBackoff.Failed();
        else
            FBackoff.Reset();
        news.Read = true;
        news.NewDisc = !same;
    }
    news.AfterList = r.Job.AfterList;
    news.Idle = Free();
    if (OnDisc)
        OnDisc(this, news);
}

void TDiscOwner::TakeDriveList(TResult& r)
{
    FRipper.TakeSurvey(r.Survey);
    FNames = r.Survey.Names;
    FDevices = r.Survey.Devices;
    FPicked = r.Drive;

    TDriveList list;
    list.Names = FNames;
    list.Picked = FPicked;
    list.Problems = r.Survey.Problems;
    for (const QString& problem : list.Problems)
        if (!FProblems.contains(problem))
            list.NewProblems << problem;
    list.ProblemsChanged = list.Problems != FProblems;
    FProblems = list.Problems;
    if (OnDriveList)
        OnDriveList(this, list);
}

void TDiscOwner::Start()
{
    TDriveJob job;
    job.Serial = ++FSerial;
    job.Survey = true;
    job.Start = true;
    Post(job);
}

void TDiscOwner::Load(int32_t drive)
{
    if (Held())
        return;
    // While the drive thread is busy the library is its; the job stops the player instead.
    const bool free = Free();
    if (IsPlaying())
        StopPlay();
    FRipper.ClearTracks();
    FPicked = drive;
    // A pick, or Eject, tries the drive at once however often its disc failed to read.
    FBackoff.Reset();

    TDriveJob job;
    job.Serial = ++FSerial;
    job.StopPlayer = !free;
    job.Read = TDriveJob::Load;
    job.Drive = drive;
    Post(job);
}

void TDiscOwner::Eject()
{
    if (Held())
        return;
    TDriveJob job;
    job.Serial = FSerial;
    job.Eject = true;
    Post(job);
}

void TDiscOwner::DriveListChanged()
{
    // Making the list again stops the library's player, and a rip has the drives to itself:
    // the list waits until both are done.
    if ((PlayerOn && PlayerOn()) || !Free()) {
        FListStale = true;
        return;
    }
    FListStale = false;
    TDriveJob job;
    job.Serial = ++FSerial;
    job.Survey = true;
    job.KeepDevice = FDevices.value(FPicked);
    Post(job);
}

void TDiscOwner::Poll()
{
    // What the drive thread found since the last poll is taken in first.
    if (!WaitFree(0))
        return;
    if (FListStale && !(PlayerOn && PlayerOn())) {
        DriveListChanged();
        return;
    }
    TDriveJob job;
    job.Serial = FSerial;
    job.Drive = FPicked;
    if (FRipper.Tracks.empty()) {
        // An empty drive is asked what it holds every poll, which costs nothing; its disc is
        // read when one goes in, and one that did not read is tried again ever later.
        job.Read = TDriveJob::Medium;
        job.ReadDue = FBackoff.Tick();
    } else {
        // A disc swapped with the drive's own button, or taken out, is read as if picked anew.
        job.Read = TDriveJob::Changed;
    }
    Post(job);
}

void TDiscOwner::SurveyNow()
{
    TDriveJob job;
    job.Serial = ++FSerial;
    job.Survey = true;
    job.ThenLoad = false;
    RunNow(job);
}

void TDiscOwner::LoadNow(int32_t drive)
{
    FRipper.ClearTracks();
    FPicked = drive;
    TDriveJob job;
    job.Serial = ++FSerial;
    job.Read = TDriveJob::Load;
    job.Drive = drive;
    RunNow(job);
}

bool TDiscOwner::PlayTrack(int32_t trackNumber)
{
    TCDRIP* player = Player();
    return player != nullptr && player->PlayTrack(trackNumber) != cdrip::CDEX_ERROR;
}

bool TDiscOwner::PauseCD(bool pause)
{
    TCDRIP* player = Player();
    return player != nullptr && player->PauseCD(pause) != cdrip::CDEX_ERROR;
}

bool TDiscOwner::StopPlay()
{
    TCDRIP* player = Player();
    return player != nullptr && player->StopPlay() != cdrip::CDEX_ERROR;
}

bool TDiscOwner::IsPlaying()
{
    TCDRIP* player = Player();
    return player != nullptr && player->IsPlaying();
}

TDiscOwner::THold TDiscOwner::HoldForJob()
{
    // Answers that came back are taken in before the rip reads what the ripper holds.
    const bool free = WaitFree(0);
    Q_ASSERT(free);
    Q_UNUSED(free);
    ++FHolds;
    return THold(this);
}

TDiscOwner::THold::~THold()
{
    if (FOwner != nullptr)
        FOwner->Release();
}

void TDiscOwner::Release()
{
    if (--FHolds > 0)
        return;
    // What the drives did meanwhile is caught up with at once.
    if (FListStale)
        DriveListChanged();
}
