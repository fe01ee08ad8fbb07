/*
 * Drives a CD ripping library (the default one when none is given) for one drive at a time. Every
 * TCDRIP shares one process-wide CDROMPARAMS block: ReadParameters copies drive facts out of it,
 * and the setters and ApplyParameters write options into it. ReadDisc and SurveyDrives read only
 * through the library they are given and return plain records. TakeDisc and TakeSurvey then apply
 * those records to the object, so reading and applying are separate steps. Rips go through
 * TRipPipeline, which gets a copy of the block; progress handlers and the application's events run
 * between its rounds.
 */
#include "cd/CDRIP.h"

#include "cd/FileSink.h"
#include "cd/RipPipeline.h"
#include "mp3/LameCoder.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

using cdrip::AUDIOTRKFLAG;
using cdrip::CDEX_ERROR;
using cdrip::CDROMPARAMS;
using cdrip::CDSTATUS;
using cdrip::ICDRipLibrary;
using cdrip::TOCENTRY;

namespace {

const QString kInitializationFailure = QStringLiteral("Initialization failure");
const QString kErrorSettingParameters = QStringLiteral("Error setting parameters");
// The TrackType texts. IsAudioTrack and the hidden-track test compare against these exact values.
const QString kAudio = QStringLiteral("Audio");
const QString kData = QStringLiteral("Data");

// The library's 32-bit booleans: -1 is true, 0 is false.
constexpr int32_t kTrue = -1;
constexpr int32_t kFalse = 0;
constexpr int kSectorsPerSecond = 75;
constexpr int kSectorsPerMinute = 4500;
// Two seconds of lead-in. GetDiscID adds it to each start sector before splitting the sector into
// minutes, seconds and frames.
constexpr int kLeadInSectors = 150;
// A first track that starts later than this leaves room before it for audio of its own: a song
// hidden in the first track's pre-gap, which players skip and a rip must not lose.
constexpr int32_t kHiddenTrackAfter = 150;
// No disc holds more; a library that claims more is not believed.
constexpr int32_t kMaxTracks = 99;

// One parameter block for the whole process, as the library keeps one per process too.
CDROMPARAMS& Block()
{
    // Made on first use and shared by every TCDRIP, so a setter on one object changes what every
    // other object passes to the library.
    static CDROMPARAMS block{};
    return block;
}

QString TwoDigitText(uint16_t n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

} // namespace

// Any exception on the way, from the library or from reading the table, comes out as
// ECDRIPError("Initialization failure").
TCDRIP::TCDRIP(QObject* owner, ICDRipLibrary* library, TStart start)
    : QObject(owner), FLib(library ? library : &cdrip::DefaultCDRipLibrary())
{
    try {
        Version = QString::number(FLib->CR_GetCDRipVersion());
        // Deferred start or a failed CR_Init leaves only Version set: there are no tracks, and the
        // drive fields keep their initial values.
        if (start == TStart::Deferred || FLib->CR_Init() == CDEX_ERROR)
            return;
        // Without parameters the table of contents is still read, but the drive number and jitter
        // correction stay unset.
        if (FLib->CR_GetCDROMParameters(&Block()) != CDEX_ERROR) {
            ReadParameters();
            FCDRomNum = FLib->CR_GetActiveCDROM();
            FJitterCorrect = true;
            Block().bJitterCorrection = kTrue;
        }
        TDiscReading reading;
        ReadToc(*FLib, reading);
        TakeTracks(reading);
        JitterErrors = 0;
    } catch (...) {
        throw ECDRIPError(kInitializationFailure);
    }
}

TCDRIP::~TCDRIP() = default;

TLameCoder* TCDRIP::Coder() const
{
    return static_cast<TLameCoder*>(FCoder.data());
}

void TCDRIP::SetCoder(TLameCoder* coder)
{
    // The coder's channel mode and sample rate are matched to the current output format at once.
    FCoder = coder;
    ApplyOutputFormat();
}

void TCDRIP::SetCDRomNum(int32_t n)
{
    // Clearing first means that if ReadDisc throws, the object is left with no tracks rather than
    // the old disc's.
    ClearTracks();
    TakeDisc(ReadDisc(*FLib, n));
}

TCDRIP::TDiscReading TCDRIP::ReadDisc(ICDRipLibrary& library, int32_t n)
{
    try {
        TDiscReading reading;
        reading.Drive = n;
        // Selected needs both the selection and the parameter read to succeed. The table of
        // contents is read either way, from whatever drive the library has active.
        reading.Selected = library.CR_SetActiveCDROM(n) != CDEX_ERROR &&
                           library.CR_GetCDROMParameters(&reading.Params) != CDEX_ERROR;
        ReadToc(library, reading);
        return reading;
    } catch (...) {
        throw ECDRIPError(kInitializationFailure);
    }
}

void TCDRIP::TakeDisc(TDiscReading reading)
{
    ClearTracks();
    // A failed selection leaves the block and the drive number as they were, but the tracks are
    // still replaced by what was read, possibly none.
    if (reading.Selected) {
        Block() = reading.Params;
        ReadParameters();
        FCDRomNum = reading.Drive;
    }
    TakeTracks(reading);
}

TCDRIP::TDriveSurvey TCDRIP::SurveyDrives(ICDRipLibrary& library)
{
    try {
        return Survey(library);
    } catch (...) {
        throw ECDRIPError(kInitializationFailure);
    }
}

// Fails only through CR_Init: an uninitialised library gives an empty survey. The loop selects
// each drive in turn and stops at the first that cannot be selected or described. It does not
// select the drive that was active before again; Active records which one that was.
TCDRIP::TDriveSurvey TCDRIP::Survey(ICDRipLibrary& library)
{
    TDriveSurvey survey;
    if (library.CR_Init() == CDEX_ERROR)
        return survey;
    survey.Initialized = true;
    survey.HaveParameters = library.CR_GetCDROMParameters(&survey.Params) != CDEX_ERROR;
    survey.Active = library.CR_GetActiveCDROM();
    const int32_t drives = library.CR_GetNumCDROM();
    for (int32_t i = 0; i < drives; ++i) {
        CDROMPARAMS params{};
        if (library.CR_SetActiveCDROM(i) == CDEX_ERROR ||
            library.CR_GetCDROMParameters(&params) == CDEX_ERROR)
            break;
        // The library may fill every byte of the ID, so the last byte is forced to end the text.
        params.lpszCDROMID[sizeof params.lpszCDROMID - 1] = '\0';
        const QString name = QString::fromUtf8(params.lpszCDROMID);
        char device[4096];
        const bool known =
            library.CR_GetDriveDevice(i, device, sizeof device) != CDEX_ERROR && device[0] != 0;
        survey.Names << name;
        // A drive whose device path the library cannot give is listed under its name instead.
        survey.Devices << (known ? QString::fromUtf8(device) : name);
    }
    char text[1024];
    // Problems are fetched by index until the library reports an error, so their number comes from
    // the library.
    for (int32_t i = 0; library.CR_GetDriveProblem(i, text, sizeof text) != CDEX_ERROR; ++i)
        survey.Problems << QString::fromUtf8(text);
    return survey;
}

void TCDRIP::TakeSurvey(const TDriveSurvey& survey)
{
    // A survey without parameters changes nothing, not even the drive number.
    if (!survey.HaveParameters)
        return;
    Block() = survey.Params;
    ReadParameters();
    FCDRomNum = survey.Active;
    FJitterCorrect = true;
    Block().bJitterCorrection = kTrue;
}

void TCDRIP::SetOutputFormat(TOutputFormat format)
{
    // The block is written only on a change, but the coder is reapplied every time, so a coder set
    // elsewhere is brought back in line.
    if (format != FOutputFormat) {
        FOutputFormat = format;
        Block().nOutputFormat = uint8_t(format);
    }
    ApplyOutputFormat();
}

void TCDRIP::SetJitterCorrect(bool value)
{
    if (value == FJitterCorrect)
        return;
    FJitterCorrect = value;
    Block().bJitterCorrection = value ? kTrue : kFalse;
}

int32_t TCDRIP::GetDriveCount()
{
    return FLib->CR_GetNumCDROM();
}

QStringList TCDRIP::DriveProblems() const
{
    QStringList problems;
    char text[1024];
    for (int32_t i = 0; FLib->CR_GetDriveProblem(i, text, sizeof text) != CDEX_ERROR; ++i)
        problems << QString::fromUtf8(text);
    return problems;
}

bool TCDRIP::DiscChanged()
{
    // Only a return of exactly 1 counts as a change.
    return FLib->CR_DiscChanged() == 1;
}

bool TCDRIP::IsAudioTrack(int index) const
{
    if (index < 0 || size_t(index) >= Tracks.size())
        return false;
    return Tracks[size_t(index)].second->TrackType == kAudio;
}

QString TCDRIP::GetTrackDuration(int index) const
{
    if (index < 0 || size_t(index) >= Tracks.size())
        return QStringLiteral("00:00");
    const TTrack& t = *Tracks[size_t(index)].second;
    // EndSector is inclusive, hence +1. An end before the start gives 0, and so "0:00".
    const int64_t length = std::max<int64_t>(0, int64_t(t.EndSector) - t.StartSector + 1);
    const int64_t minutes = length / kSectorsPerMinute;
    // For 13,612 sectors: 13,612 / 4,500 = 3 minutes, remainder 112; 112 / 75 = 1 second; the
    // result is "3:01".
    const int64_t seconds = (length % kSectorsPerMinute) / kSectorsPerSecond;
    return QString::number(minutes) + QLatin1Char(':') + TwoDigitText(uint16_t(seconds));
}

QString TCDRIP::GetDiscID() const
{
    // The hidden track is not in the disc's table of contents: the identifier stays the one
    // every stored album section was saved under.
    uint32_t sum = 0;
    const TTrack* only = nullptr;
    int32_t tocTracks = 0;
    // Track 0 is skipped. Each other start, plus 150, is added as minutes × 65536 + seconds × 256
    // + frames; the sum wraps modulo 2^32.
    for (const auto& item : Tracks) {
        if (item.second->TrackNo == 0)
            continue;
        only = item.second.get();
        ++tocTracks;
        const uint32_t p = uint32_t(item.second->StartSector) + kLeadInSectors;
        const uint32_t m = p / kSectorsPerMinute;
        const uint32_t s = (p / kSectorsPerSecond) % 60;
        const uint32_t f = p % kSectorsPerSecond;
        sum += m * 65536 + s * 256 + f;
    }
    // A lone table-of-contents track, with TrackCount still matching the list, adds its start
    // sector once more. A track at sector 0 gives 150 → 0 min 2 s 0 f → 512, plus 0.
    if (tocTracks == 1 && TrackCount == int32_t(Tracks.size()))
        sum += uint32_t(only->StartSector);
    // Upper-case hex left-filled with zeros to six characters: 512 gives "000200".
    return QString::number(sum, 16).toUpper().rightJustified(6, QLatin1Char('0'));
}

CDSTATUS TCDRIP::PlayTrack(int32_t trackNumber)
{
    return FLib->CR_PlayTrack(trackNumber);
}

CDSTATUS TCDRIP::StopPlay()
{
    return FLib->CR_StopPlayTrack();
}

CDSTATUS TCDRIP::PauseCD(bool pause)
{
    return FLib->CR_PauseCD(pause ? kTrue : kFalse);
}

CDSTATUS TCDRIP::EjectCD(bool eject)
{
    return FLib->CR_EjectCD(eject ? kTrue : kFalse);
}

QString TCDRIP::LastErrorText() const
{
    char text[1024];
    if (FLib->CR_GetLastErrorText(text, sizeof text) == CDEX_ERROR)
        return {};
    return QString::fromUtf8(text);
}

bool TCDRIP::IsPlaying()
{
    // A failing call leaves the position where it was, which reads as "not playing".
    int32_t relative = 0;
    // Starting from the stored position means a failing call reports no movement.
    int32_t absolute = FPlayPosition;
    FLib->CR_GetPlayPosition(&relative, &absolute);
    // Playing means the absolute position moved 10 or more since the previous call. Each call
    // stores the new position, so two calls very close together can read as not playing.
    const bool moved = std::abs(int64_t(FPlayPosition) - absolute) >= 10;
    FPlayPosition = absolute;
    return moved;
}

bool TCDRIP::ApplyParameters()
{
    try {
        // ReadOffset is copied in on every apply, so the block always carries the current value.
        Block().nOffsetStart = ReadOffset;
        return FLib->CR_SetCDROMParameters(&Block()) != CDEX_ERROR;
    } catch (...) {
        throw ECDRIPError(kErrorSettingParameters);
    }
}

void TCDRIP::ApplyOutputFormat()
{
    TLameCoder* coder = Coder();
    if (!coder)
        return;
    // The coder follows the format's channel count (2 → STEREO, else MONO) and its sample rate.
    const TPcmLayout layout = LayoutOf(FOutputFormat);
    coder->SetMode(layout.Channels == 2 ? STEREO : MONO);
    coder->SetSampleRate(layout.SampleRate);
}

QString TCDRIP::RipTrack(int trackNum, const QString& fileName)
{
    return RipTrack(trackNum, TRangeFile{fileName, QString(), -1});
}

QString TCDRIP::RipTrack(int trackNum, const TRangeFile& file)
{
    // OnBeginTrack fires before the lookup. An unknown track number still raises it, then throws
    // without OnEndTrack.
    if (OnBeginTrack)
        OnBeginTrack(this, uint16_t(trackNum));
    const TTrack* found = nullptr;
    // Track 0 is the hidden track. With duplicate numbers the last entry wins.
    for (const auto& item : Tracks) {
        if (item.second->TrackNo == trackNum)
            found = item.second.get();
    }
    if (found == nullptr)
        throw ECDRIPError(QStringLiteral("There is no track %1 on this disc").arg(trackNum));
    const TTrack& track = *found;
    const QString written = Extract(trackNum, track.StartSector, track.EndSector, file);
    // Reached only when Extract returns; a failed or aborted rip skips OnEndTrack.
    if (OnEndTrack)
        OnEndTrack(this, uint16_t(trackNum));
    return written;
}

QString TCDRIP::RipRange(int32_t startSector, int32_t endSector, const QString& fileName)
{
    return RipRange(startSector, endSector, TRangeFile{fileName, QString(), -1});
}

QString TCDRIP::RipRange(int32_t startSector, int32_t endSector, const TRangeFile& file)
{
    // Track number 0 asks for no checksums, since ChecksumPlace is used only for numbers above 0.
    return Extract(0, startSector, endSector, file);
}

QString TCDRIP::Extract(int trackNum, int32_t startSector, int32_t endSector,
                        const TRangeFile& file)
{
    // Cleared at the start of every range; the pipeline watches this same flag, so setting it
    // during the run stops the rip.
    Aborted = false;
    TRangeRequest request;
    // A copy of the block with the current ReadOffset, so a rip uses the offset even when
    // ApplyParameters was not called.
    request.Params = Block();
    request.Params.nOffsetStart = ReadOffset;
    request.StartSector = startSector;
    request.EndSector = endSector;
    request.TrackNum = trackNum;
    request.File = file;
    request.Coder = Coder();
    request.Encode = Encode;
    request.WriteWAV = WriteWAV;
    // MP3 encoding takes precedence: with Encode on, no FLAC level is passed.
    if (WriteFLAC && !Encode)
        request.FlacLevel = FlacLevel;
    request.Format = FOutputFormat;
    // Results from the previous range are cleared first, so a failed rip leaves none behind.
    LastChecksums.reset();
    if (ComputeChecksums && trackNum > 0)
        request.Checksums = ChecksumPlace(trackNum);
    LastLoudness.reset();
    request.Loudness = ComputeLoudness;
    TRipPipeline pipeline(*FLib, std::move(request), Aborted);

    // Whatever a handler raises ends the range like a stage's failure; messages go on running
    // until both stages are done, as a stage may be waiting on one.
    bool handlersFailed = false;
    // A handler's exception is recorded and handed to the pipeline, not thrown here, so the loop
    // keeps pumping until both stages end.
    auto guarded = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            handlersFailed = true;
            pipeline.Fail(std::current_exception());
        }
    };
    const auto round = [&](const std::vector<TChunkNote>& notes) {
        for (const TChunkNote& note : notes) {
            if (note.Jitter)
                JitterLog.append(QString::number(uint32_t(note.JitterFirst)) + QLatin1Char(' ') +
                                 QString::number(uint32_t(note.JitterLast)));
            // Once a handler has failed, progress is no longer reported, but events keep running.
            if (OnProgress && !handlersFailed)
                guarded([&] { OnProgress(this, note.Percent); });
        }
        // Events are processed only when an application object exists, as in a command-line run
        // without one.
        if (QCoreApplication::instance())
            guarded([] { QCoreApplication::processEvents(); });
    };
    try {
        const TRangeResult result = pipeline.Run(round);
        // JitterErrors changes only for a finished range. A range stopped early keeps the previous
        // count.
        if (result.Finished)
            JitterErrors = result.JitterErrors;
        LastChecksums = result.Checksums;
        LastLoudness = result.Loudness;
        return result.FileName;
    } catch (...) {
        // The count is still taken when the range finished before the failure; the exception then
        // goes on unchanged.
        if (pipeline.Result().Finished)
            JitterErrors = pipeline.Result().JitterErrors;
        throw;
    }
}

TTrackChecksums::TPlace TCDRIP::ChecksumPlace(int trackNum) const
{
    // The databases count the audio session alone: its first and last audio tracks are the
    // ones whose ends they leave out. A hidden track is in no table they know.
    int first = -1, last = -1, row = -1;
    // first and last are the rows of the first and last audio tracks, skipping track 0. row is the
    // track being ripped.
    for (int i = 0; i < int(Tracks.size()); ++i) {
        if (Tracks[size_t(i)].second->TrackNo == trackNum)
            row = i;
        if (!IsAudioTrack(i) || Tracks[size_t(i)].second->TrackNo == 0)
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    // trackNum must name a listed track; RipTrack's lookup makes sure of it before Extract asks
    // for checksums.
    const TTrack& track = *Tracks[size_t(row)].second;
    TTrackChecksums::TPlace place;
    place.Samples =
        int64_t(track.EndSector - track.StartSector + 1) * TTrackChecksums::SamplesPerSector;
    place.First = row == first;
    place.Last = row == last;
    // With no audio track, DiscSamples keeps its default value.
    if (first >= 0)
        place.DiscSamples = int64_t(Tracks[size_t(last)].second->EndSector + 1 -
                                    Tracks[size_t(first)].second->StartSector) *
                            TTrackChecksums::SamplesPerSector;
    return place;
}

void TCDRIP::ReadParameters()
{
    const CDROMPARAMS& b = Block();
    std::memcpy(DriveID, b.lpszCDROMID, sizeof DriveID);
    // The copy may fill the array, so its last byte is forced to end the text.
    DriveID[sizeof DriveID - 1] = '\0';
    // The raw bytes of the library's table are cast to the program's enumerations as they are,
    // unchecked.
    DriveTable.DriveType = TDriveType(b.DriveTable.DriveType);
    DriveTable.ReadMethod = TReadMethod(b.DriveTable.ReadMethod);
    DriveTable.SetSpeed = TSetSpeed(b.DriveTable.SetSpeed);
    DriveTable.Endian = TEndian(b.DriveTable.Endian);
    DriveTable.EnableMode = TEnableMode(b.DriveTable.EnableMode);
    DriveTable.Density = b.DriveTable.nDensity;
    DriveTable.Atapi = b.DriveTable.bAtapi != 0;
    FOutputFormat = TOutputFormat(b.nOutputFormat);
    Speed = b.nDriveSpeed;
}

namespace {

// Track number 0 asks for the disc's own field. A failure gives an empty text; whitespace is
// trimmed.
QString DiscText(ICDRipLibrary& library, int32_t trackNumber, int32_t field)
{
    // CD-Text allows 160 characters a title; room for them in any script.
    char text[1024];
    if (library.CR_GetCDText(trackNumber, field, text, int32_t(sizeof(text))) == CDEX_ERROR)
        return {};
    text[sizeof(text) - 1] = 0;
    return QString::fromUtf8(text).trimmed();
}

} // namespace

void TCDRIP::ReadToc(ICDRipLibrary& library, TDiscReading& reading)
{
    if (library.CR_ReadToc() == CDEX_ERROR)
        return;
    // The count is clamped to 0..99, so a negative count gives no tracks, and neither the hidden
    // track nor disc CD-Text is read.
    const int32_t n = std::clamp(library.CR_GetNumTocEntries(), 0, kMaxTracks);
    if (n == 0)
        return;
    // Each pass reads the next entry to find the track's end. The entry after the last track gives
    // the last track's end.
    TOCENTRY entry = library.CR_GetTocEntry(0);
    for (int32_t i = 0; i < n; ++i) {
        const TOCENTRY next = library.CR_GetTocEntry(i + 1);
        auto track = std::make_unique<TTrack>();
        track->TrackNo = i + 1;
        track->StartSector = entry.dwStartSector;
        // The track ends one sector before the next begins: a next start of 15,000 gives 14,999.
        track->EndSector = next.dwStartSector - 1;
        // A track before a later session of the disc ends where the gap between them begins.
        const int32_t last = library.CR_GetTrackLastSector(i);
        // Only a last sector inside the track can shorten it. Values before the start or at or
        // beyond the computed end are ignored.
        if (last >= track->StartSector && last < track->EndSector)
            track->EndSector = last;
        track->TrackType = entry.btFlag == AUDIOTRKFLAG ? kAudio : kData;
        if (track->TrackType == kAudio) {
            track->CDTextTitle = DiscText(library, i + 1, cdrip::CDTEXT_TITLE);
            track->Isrc = DiscText(library, i + 1, cdrip::CDTEXT_ISRC);
        }
        // The key is "Track" plus two digits: "Track01" for the first.
        reading.Tracks.emplace_back(QStringLiteral("Track") + TwoDigitText(uint16_t(i + 1)),
                                    std::move(track));
        entry = next;
    }
    // Audio before an audio first track is listed as a track of its own. Before a data track
    // nothing is audio: a mixed-mode disc has no hidden track.
    const TTrack& first = *reading.Tracks.front().second;
    // A first audio track starting at sector 2,000 gives Track00 over sectors 0..1,999. A start at
    // 150 or earlier adds nothing.
    if (first.TrackType == kAudio && first.StartSector > kHiddenTrackAfter) {
        auto hidden = std::make_unique<TTrack>();
        hidden->TrackNo = 0;
        hidden->StartSector = 0;
        hidden->EndSector = first.StartSector - 1;
        hidden->TrackType = kAudio;
        // Inserted at the front so Tracks stays in disc order and Track00 comes first.
        reading.Tracks.emplace(reading.Tracks.begin(), QStringLiteral("Track00"),
                               std::move(hidden));
    }
    reading.CDTextAlbum = DiscText(library, 0, cdrip::CDTEXT_TITLE);
    reading.CDTextPerformer = DiscText(library, 0, cdrip::CDTEXT_PERFORMER);
}

void TCDRIP::TakeTracks(TDiscReading& reading)
{
    // The list is moved, leaving the reading's list empty; TrackCount counts the hidden track too.
    Tracks = std::move(reading.Tracks);
    TrackCount = int32_t(Tracks.size());
    CDTextAlbum = reading.CDTextAlbum;
    CDTextPerformer = reading.CDTextPerformer;
}

void TCDRIP::ClearTracks()
{
    Tracks.clear();
    TrackCount = 0;
    CDTextAlbum.clear();
    CDTextPerformer.clear();
}
