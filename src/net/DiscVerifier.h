#pragma once

#include "cd/DiscIdentity.h"
#include "net/AccurateRip.h"
#include "net/Ctdb.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class TWebClient;

// Asks AccurateRip and the CUETools database about one disc when its rip starts, so that their
// answers are there when the first track ends, and then tells each ripped track's fate from
// its checksums. A database that cannot be asked (offline, busy, a bad answer) leaves its
// tracks unverified, never "not accurate".
class TDiscVerifier : public QObject
{
    Q_OBJECT
public:
    explicit TDiscVerifier(TWebClient& client, QObject* parent = nullptr);

    QString AccurateRipBase = QStringLiteral("http://www.accuraterip.com");
    QString CtdbBase = QStringLiteral("http://db.cuetools.net");

    void Start(const TDiscIdentity& disc);
    // Both databases have answered, or could not be asked.
    bool Ready() const { return FArDone && FCtdbDone; }
    // Runs the event loop until Ready() or `ms` passed; true when ready.
    bool WaitReady(int ms);
    // Runs once, when both have answered.
    std::function<void()> OnReady;

    // Why a database could not be asked; empty when it answered (a disc it does not know
    // included).
    QString AccurateRipProblem() const { return FArProblem; }
    QString CtdbProblem() const { return FCtdbProblem; }

    // The database answered (a disc it does not know included): its verdicts mean something.
    bool AccurateRipAnswered() const { return FArDone && FArProblem.isEmpty(); }
    bool CtdbAnswered() const { return FCtdbDone && FCtdbProblem.isEmpty(); }

    TArVerdict AccurateRip(int index, uint32_t v1, uint32_t v2) const;
    // A track that matched no pressing as read, checked against the pressings moved by a few
    // samples (see VerifyTrackMoved).
    TArVerdict AccurateRipMoved(int index, const TTrackChecksums& track,
                                const TTrackChecksums* previous, const TTrackChecksums* next,
                                const TArVerdict& asRead) const;
    TCtdbVerdict Ctdb(int index, uint32_t crc) const;
    TCtdbVerdict CtdbDisc(uint32_t discCrc) const;
    // Why the rip could not be verified at all (neither database could be asked); empty when
    // one of them answered.
    QString Problems() const;

    // What the row shows after "OK": "accurate (12)", "not accurate", "not in database"; empty
    // when neither database could be asked.
    QString Summary(int index, uint32_t v1, uint32_t v2, uint32_t ctdbCrc) const;
    // The same from the two databases' verdicts; an empty one was not asked or did not answer.
    static QString Words(const std::optional<TArVerdict>& ar,
                         const std::optional<TCtdbVerdict>& ctdb);

private:
    void Done();

    TWebClient& FClient;
    TDiscIdentity FDisc;
    bool FArDone = true;
    bool FCtdbDone = true;
    QString FArProblem;
    QString FCtdbProblem;
    std::vector<TArPressing> FPressings;
    std::vector<TCtdbEntry> FEntries;
};
