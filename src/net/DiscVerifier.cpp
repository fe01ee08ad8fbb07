/*
 * Runs the AccurateRip and CUETools lookups for one disc side by side through the shared web
 * client, and keeps their parsed answers for later verdicts. Start clears the last disc's results
 * and sends both requests. Each callback stores either parsed data or a problem, marks its side
 * done and calls Done, which fires OnReady once both sides are done. The verdict methods only read
 * the stored pressings and entries; before an answer arrives those are empty, so the verdicts mean
 * something only after Ready().
 */
#include "net/DiscVerifier.h"

#include "net/WebClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

TDiscVerifier::TDiscVerifier(TWebClient& client, QObject* parent) : QObject(parent), FClient(client)
{
}

void TDiscVerifier::Start(const TDiscIdentity& disc)
{
    FDisc = disc;
    FPressings.clear();
    FEntries.clear();
    FArProblem.clear();
    FCtdbProblem.clear();
    FArDone = FCtdbDone = false;
    // The callbacks run later from the event loop; the guarded pointer becomes null if the
    // verifier is deleted first, and the callback then does nothing.
    QPointer<TDiscVerifier> self(this);
    FClient.Get(AccurateRipUrl(AccurateRipBase, disc), [self](const TWebAnswer& answer) {
        if (!self)
            return;
        // A 404 sets no problem: the database knows nothing of the disc, so its side counts as
        // answered with an empty list and its verdicts read "not in database".
        if (!answer.Error.isEmpty())
            self->FArProblem = answer.Error;
        else if (answer.Status == 200)
            ParseAccurateRip(answer.Body, self->FDisc, self->FPressings, self->FArProblem);
        else if (answer.Status != 404)
            self->FArProblem = QStringLiteral("AccurateRip answered %1").arg(answer.Status);
        self->FArDone = true;
        self->Done();
    });
    FClient.Get(CtdbUrl(CtdbBase, disc), [self](const TWebAnswer& answer) {
        if (!self)
            return;
        if (!answer.Error.isEmpty())
            self->FCtdbProblem = answer.Error;
        else if (answer.Status == 200)
            ParseCtdb(answer.Body, self->FDisc, self->FEntries, self->FCtdbProblem);
        else if (answer.Status != 404)
            self->FCtdbProblem =
                QStringLiteral("the CUETools database answered %1").arg(answer.Status);
        self->FCtdbDone = true;
        self->Done();
    });
}

void TDiscVerifier::Done()
{
    // Both callbacks call this, and only the second finds both sides done, so OnReady runs once
    // per Start.
    if (Ready() && OnReady)
        OnReady();
}

bool TDiscVerifier::WaitReady(int ms)
{
    const QDeadlineTimer deadline(ms);
    // Each wait returns after at most 50 ms, so the deadline is checked even when no event
    // arrives.
    while (!Ready() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return Ready();
}

QString TDiscVerifier::Problems() const
{
    // A problem is reported only when both sides failed. Two identical errors, as when offline,
    // are shown once.
    if (!Ready() || FArProblem.isEmpty() || FCtdbProblem.isEmpty())
        return {};
    return FArProblem == FCtdbProblem ? FArProblem
                                      : FArProblem + QStringLiteral("; ") + FCtdbProblem;
}

TArVerdict TDiscVerifier::AccurateRip(int index, uint32_t v1, uint32_t v2) const
{
    return VerifyTrack(FPressings, index, v1, v2);
}

TCtdbVerdict TDiscVerifier::Ctdb(int index, uint32_t crc) const
{
    return VerifyCtdbTrack(FEntries, index, crc);
}

TArVerdict TDiscVerifier::AccurateRipMoved(int index, const TTrackChecksums& track,
                                           const TTrackChecksums* previous,
                                           const TTrackChecksums* next,
                                           const TArVerdict& asRead) const
{
    return VerifyTrackMoved(FPressings, index, track, previous, next, asRead);
}

TCtdbVerdict TDiscVerifier::CtdbDisc(uint32_t discCrc) const
{
    return VerifyCtdbDisc(FEntries, discCrc);
}

QString TDiscVerifier::Summary(int index, uint32_t v1, uint32_t v2, uint32_t ctdbCrc) const
{
    std::optional<TArVerdict> ar;
    std::optional<TCtdbVerdict> ctdb;
    // A side that failed gives no verdict at all rather than NotInDatabase, so Words can tell "not
    // asked" from "not known".
    if (AccurateRipAnswered())
        ar = AccurateRip(index, v1, v2);
    if (CtdbAnswered())
        ctdb = Ctdb(index, ctdbCrc);
    return Words(ar, ctdb);
}

QString TDiscVerifier::Words(const std::optional<TArVerdict>& ar,
                             const std::optional<TCtdbVerdict>& ctdb)
{
    // A mismatch in either database is never hidden behind the other's match.
    if ((ar && ar->Result == TArVerdict::NotAccurate) ||
        (ctdb && ctdb->Result == TCtdbVerdict::NotAccurate))
        return QStringLiteral("not accurate");
    // AccurateRip's verdict is preferred once no mismatch is found: with AccurateRip accurate (12)
    // and CTDB accurate (30), the row shows AccurateRip's text.
    if (ar && ar->Result != TArVerdict::NotInDatabase)
        return ar->Text();
    if (ctdb && ctdb->Result == TCtdbVerdict::Accurate)
        return QStringLiteral("accurate in CTDB (%1)").arg(ctdb->Confidence);
    if (ar || ctdb)
        return QStringLiteral("not in database");
    // Neither could be asked: the track is as good as any rip that is not checked, and why the
    // databases were not reached is told once for the job (Problems).
    return QString();
}
