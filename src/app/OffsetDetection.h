#pragma once

#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "net/AccurateRip.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class TWebClient;

namespace cdrip {
class ICDRipLibrary;
}

// Finding a drive's read offset from one disc AccurateRip knows: the database keeps, for each
// track, the checksum of its sector 450 as correctly offset rips read it. Reading a few sectors
// around that one with no correction and sliding the checksum sample by sample finds the shift
// at which this drive's audio lines up with everyone else's.

// How far either way an offset is looked for, in samples. The database's track checksums leave
// five sectors out at each end of a disc, so only a drive within that range can ever have its
// rips matched; a larger "offset" found would be a coincidence.
constexpr int32_t MaxDetectedOffset = 5 * 588;

// An offset within MaxDetectedOffset at which the sector-450 checksum of a track equals the
// value `Wanted` (an index into what was looked for).
struct TFrame450Match
{
    int32_t Offset = 0;
    size_t Wanted = 0;
};

// Every match of `wanted` in a track's audio, by ascending offset. `pcm` is the track's 16-bit
// stereo audio read with no offset, from its sample `first` on; offsets whose sector would reach
// outside it are not tried.
std::vector<TFrame450Match> Frame450Offsets(const QByteArray& pcm, int64_t first,
                                            const std::vector<uint32_t>& wanted);

// What a detection came to.
struct TOffsetDetection
{
    enum TOutcome
    {
        Found,         // at least two tracks agree on Offset, more than on any other
        NotInDatabase, // AccurateRip does not know the disc
        TooShort,      // fewer than two tracks long enough to have a sector 450 it knows
        NoMatch,       // no track read matches at any offset in range
        NoAgreement,   // tracks matched, but no two at one offset, or as many at two
        Failed,        // the database could not be asked, or the disc not read: Problem says why
        Cancelled,
    } Outcome = Failed;
    int32_t Offset = 0; // the correction to set as "ReadOffset", when Found
    int Agreeing = 0;   // tracks whose audio gave Offset
    int Read = 0;       // tracks whose audio was read and compared
    // Each track read that matched: its number on the disc and the offsets it matched at.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> Matches;
    QString Problem;

    // "+667 samples (3 of 3 tracks agree)" when found, else why not, in a user's words.
    QString Text() const;
};

// "+667", "0", "-30": an offset as the user reads and types it.
QString OffsetText(int32_t offset);

// Reads the sectors around sector 450 of each audio track of `tracks` that the database holds a
// checksum for, with no read offset and as 16-bit stereo, and compares them with `pressings`
// (empty: the disc is not in the database). Stops once three tracks agree. Runs the event loop
// between chunks when there is one, so a window stays live and `cancel` can be set from it;
// the library's own parameters are as they were afterwards. Never raises: a read that fails
// is a Failed outcome naming it.
TOffsetDetection DetectReadOffset(cdrip::ICDRipLibrary& library, const TTrackList& tracks,
                                  const std::vector<TArPressing>& pressings,
                                  const std::atomic<bool>& cancel);

// Asks AccurateRip what it knows of one disc, for a detection: one request through the web
// client, whose manners (one request a second, time limits, cache) hold as for every other.
class TOffsetLookup : public QObject
{
    Q_OBJECT
public:
    TOffsetLookup(TWebClient& client, const QString& accurateRipBase, QObject* parent = nullptr);

    void Start(const TDiscIdentity& disc);
    bool Done() const { return FDone; }
    // Runs the event loop until Done() or `ms` passed, or `stop` (when given) says so; true
    // when done.
    bool WaitDone(int ms, const std::function<bool()>& stop = {});
    // Runs once, when the answer is in (or the database could not be asked).
    std::function<void()> OnDone;

    // The pressings the database holds; empty when it does not know the disc.
    const std::vector<TArPressing>& Pressings() const { return FPressings; }
    // Why the database could not be asked, or its answer not used; empty when it answered.
    const QString& Problem() const { return FProblem; }

private:
    TWebClient& FClient;
    QString FBase;
    TDiscIdentity FDisc;
    bool FDone = false;
    std::vector<TArPressing> FPressings;
    QString FProblem;
};
