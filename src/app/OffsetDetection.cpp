#include "app/OffsetDetection.h"

#include "cd/CDRipLibrary.h"
#include "cd/RipPipeline.h"
#include "net/WebClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr int64_t SamplesPerSector = 588;
constexpr int32_t Frame450Sector = 450;
// The sectors either side of sector 450 that the offsets in range reach into.
constexpr int32_t WindowSectors = MaxDetectedOffset / int32_t(SamplesPerSector);
// Enough tracks agreeing that reading more would only cost time.
constexpr int EnoughAgreeing = 3;

QString ErrorText(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

// What the database holds of one audio track's sector 450: each pressing's checksum that
// someone's rip confirmed, with how many did. A zero is what it stores for a track too short to
// have that sector.
struct TWanted
{
    std::vector<uint32_t> Sums;
    std::vector<int> Confidence;
};

TWanted WantedFor(const std::vector<TArPressing>& pressings, size_t index)
{
    TWanted wanted;
    for (const TArPressing& pressing : pressings) {
        if (index < pressing.size() && pressing[index].Confidence > 0 &&
            pressing[index].Frame450 != 0) {
            wanted.Sums.push_back(pressing[index].Frame450);
            wanted.Confidence.push_back(pressing[index].Confidence);
        }
    }
    return wanted;
}

// Sectors `first`..`last` as the drive delivers them with no offset, 16-bit stereo, through the
// same extraction a rip uses (its waits for a drive spinning up, its limits on a disc that stops
// answering). Empty when cancelled; raises what the extraction raises.
QByteArray ReadRaw(cdrip::ICDRipLibrary& library, int trackNo, int32_t first, int32_t last,
                   const std::atomic<bool>& cancel)
{
    // The extraction writes to a file: a few dozen kilobytes, kept in memory where the system
    // offers a file that lives only there, so nothing lands on any disk.
#ifdef __linux__
    QFile file;
    const int memory = ::memfd_create("tarvik-read-offset", MFD_CLOEXEC);
    if (memory < 0 || !file.open(memory, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        if (memory >= 0)
            ::close(memory);
        throw ECDRIPError(QStringLiteral("Cannot make room to read the disc into: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    const QString name = QStringLiteral("read-offset");
#else
    QTemporaryFile file;
    if (!file.open())
        throw ECDRIPError(QStringLiteral("Cannot make a temporary file to read the disc into: %1")
                              .arg(file.errorString()));
    const QString name = file.fileName();
#endif
    TRangeRequest request;
    library.CR_GetCDROMParameters(&request.Params);
    request.Params.nOffsetStart = 0;
    request.Params.nOutputFormat = cdrip::STEREO44100;
    request.StartSector = first;
    request.EndSector = last;
    request.TrackNum = trackNo;
    request.File = TRangeFile{name, QString(), file.handle()};
    request.Format = STEREO44100;
    TRipPipeline pipeline(library, std::move(request), cancel);
    pipeline.Run([](const std::vector<TChunkNote>&) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    });
    if (cancel)
        return {};
    file.seek(0);
    return file.readAll();
}

} // namespace

std::vector<TFrame450Match> Frame450Offsets(const QByteArray& pcm, int64_t first,
                                            const std::vector<uint32_t>& wanted)
{
    std::vector<TFrame450Match> found;
    const int64_t count = pcm.size() / 4;
    const int64_t base = Frame450Sector * SamplesPerSector;
    const int64_t lowest = std::max<int64_t>(-MaxDetectedOffset, first - base);
    const int64_t highest = std::min<int64_t>(MaxDetectedOffset, first + count - 588 - base);
    if (wanted.empty() || lowest > highest)
        return found;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.constData());
    const auto word = [bytes](int64_t i) {
        const unsigned char* s = bytes + i * 4;
        return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    };
    // The checksum weighs sample k of the sector by k + 1. Moving the sector on by one sample
    // takes the plain sum of its samples off and adds the new last sample at weight 588, so
    // every offset costs a few additions rather than a sector's worth.
    int64_t at = base + lowest - first;
    uint32_t weighted = 0;
    uint32_t plain = 0;
    for (int64_t k = 0; k < SamplesPerSector; ++k) {
        weighted += word(at + k) * uint32_t(k + 1);
        plain += word(at + k);
    }
    for (int64_t offset = lowest;; ++offset, ++at) {
        for (size_t w = 0; w < wanted.size(); ++w) {
            if (wanted[w] == weighted)
                found.push_back({int32_t(offset), w});
        }
        if (offset == highest)
            break;
        const uint32_t next = word(at + SamplesPerSector);
        weighted = weighted - plain + next * uint32_t(SamplesPerSector);
        plain = plain - word(at) + next;
    }
    return found;
}

QString OffsetText(int32_t offset)
{
    return offset > 0 ? QStringLiteral("+%1").arg(offset) : QString::number(offset);
}

QString TOffsetDetection::Text() const
{
    switch (Outcome) {
    case Found:
        return QStringLiteral("%1 samples (%2 of %3 tracks agree)")
            .arg(OffsetText(Offset))
            .arg(Agreeing)
            .arg(Read);
    case NotInDatabase:
        return QStringLiteral("the disc is not in AccurateRip, so its tracks cannot tell the "
                              "drive's read offset; try another disc");
    case TooShort:
        return QStringLiteral("fewer than two tracks of the disc are long enough (over six "
                              "seconds) and known to AccurateRip; try another disc");
    case NoMatch:
        return QStringLiteral("no track matches AccurateRip at any read offset within %1 "
                              "samples either way: the disc may be another pressing, or "
                              "damaged where it was read")
            .arg(MaxDetectedOffset);
    case NoAgreement: {
        QStringList tracks;
        for (const auto& [number, offsets] : Matches) {
            QStringList shown;
            for (const int32_t offset : offsets)
                shown << OffsetText(offset);
            tracks << QStringLiteral("track %1 at %2").arg(number).arg(shown.join(u'/'));
        }
        return QStringLiteral("no two tracks agree on one read offset (%1); try another disc")
            .arg(tracks.join(QStringLiteral(", ")));
    }
    case Failed:
        return Problem;
    case Cancelled:
        break;
    }
    return QStringLiteral("cancelled");
}

TOffsetDetection DetectReadOffset(cdrip::ICDRipLibrary& library, const TTrackList& tracks,
                                  const std::vector<TArPressing>& pressings,
                                  const std::atomic<bool>& cancel)
{
    TOffsetDetection result;
    if (pressings.empty()) {
        result.Outcome = TOffsetDetection::NotInDatabase;
        return result;
    }
    // The audio tracks as the database counts them (no hidden track, no data), each with what
    // the database wants of its sector 450.
    struct TCandidate
    {
        const TTrack* Track;
        TWanted Wanted;
    };
    std::vector<TCandidate> candidates;
    size_t index = 0;
    for (const auto& item : tracks) {
        const TTrack& track = *item.second;
        if (track.TrackNo == 0 || track.TrackType != QStringLiteral("Audio"))
            continue;
        TWanted wanted = WantedFor(pressings, index++);
        if (track.EndSector - track.StartSector + 1 > Frame450Sector && !wanted.Sums.empty())
            candidates.push_back({&track, std::move(wanted)});
    }
    if (candidates.size() < 2) {
        result.Outcome = TOffsetDetection::TooShort;
        return result;
    }
    // The disc's audio ends with its last audio track: a window never reaches past it.
    int32_t audioEnd = 0;
    for (const auto& item : tracks) {
        if (item.second->TrackType == QStringLiteral("Audio"))
            audioEnd = std::max(audioEnd, item.second->EndSector);
    }

    cdrip::CDROMPARAMS before{};
    library.CR_GetCDROMParameters(&before);
    // Per offset: the tracks that matched at it, and how many people's rips back those matches.
    // Pressings of one disc may lie a few samples apart; the offset of the one most people
    // have wins over another's that as many tracks match.
    struct TTally
    {
        int Tracks = 0;
        int64_t Confidence = 0;
    };
    std::map<int32_t, TTally> tally;
    int best = 0;
    bool failed = false;
    try {
        for (const TCandidate& c : candidates) {
            const int32_t first = c.Track->StartSector + Frame450Sector - WindowSectors;
            const int32_t last =
                std::min(c.Track->StartSector + Frame450Sector + WindowSectors, audioEnd);
            const QByteArray pcm = ReadRaw(library, c.Track->TrackNo, first, last, cancel);
            if (cancel) {
                result.Outcome = TOffsetDetection::Cancelled;
                break;
            }
            ++result.Read;
            std::map<int32_t, int> matched; // offset: the best-backed match there
            for (const TFrame450Match& m : Frame450Offsets(
                     pcm, int64_t(first - c.Track->StartSector) * SamplesPerSector, c.Wanted.Sums))
                matched[m.Offset] = std::max(matched[m.Offset], c.Wanted.Confidence[m.Wanted]);
            if (matched.empty())
                continue;
            std::vector<int32_t> offsets;
            for (const auto& [offset, confidence] : matched) {
                offsets.push_back(offset);
                TTally& t = tally[offset];
                t.Confidence += confidence;
                best = std::max(best, ++t.Tracks);
            }
            result.Matches.emplace_back(c.Track->TrackNo, offsets);
            if (best >= EnoughAgreeing)
                break;
        }
    } catch (const std::exception& e) {
        failed = true;
        result.Outcome = TOffsetDetection::Failed;
        result.Problem = ErrorText(e);
    }
    // What a rip sets up it sets again itself; the player and anything else find the library
    // as they left it.
    library.CR_SetCDROMParameters(&before);
    if (failed || result.Outcome == TOffsetDetection::Cancelled)
        return result;

    // Two offsets alike in tracks and backing leave the drive's own undecided.
    int64_t backing = -1;
    bool tie = false;
    for (const auto& [offset, t] : tally) {
        if (t.Tracks != best || t.Confidence < backing)
            continue;
        tie = t.Confidence == backing;
        backing = t.Confidence;
        result.Offset = offset;
    }
    result.Agreeing = best;
    if (result.Matches.empty())
        result.Outcome = TOffsetDetection::NoMatch;
    else if (best < 2 || tie)
        result.Outcome = TOffsetDetection::NoAgreement;
    else
        result.Outcome = TOffsetDetection::Found;
    return result;
}

TOffsetLookup::TOffsetLookup(TWebClient& client, const QString& accurateRipBase, QObject* parent)
    : QObject(parent), FClient(client), FBase(accurateRipBase)
{
}

void TOffsetLookup::Start(const TDiscIdentity& disc)
{
    FDisc = disc;
    FDone = false;
    FPressings.clear();
    FProblem.clear();
    QPointer<TOffsetLookup> self(this);
    FClient.Get(AccurateRipUrl(FBase, disc), [self](const TWebAnswer& answer) {
        if (!self)
            return;
        if (!answer.Error.isEmpty())
            self->FProblem = QStringLiteral("AccurateRip could not be asked: %1").arg(answer.Error);
        else if (answer.Status == 200)
            ParseAccurateRip(answer.Body, self->FDisc, self->FPressings, self->FProblem);
        else if (answer.Status != 404)
            self->FProblem = QStringLiteral("AccurateRip answered %1").arg(answer.Status);
        self->FDone = true;
        if (self->OnDone)
            self->OnDone();
    });
}

bool TOffsetLookup::WaitDone(int ms, const std::function<bool()>& stop)
{
    const QDeadlineTimer deadline(ms);
    while (!FDone && !deadline.hasExpired() && !(stop && stop()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return FDone;
}
