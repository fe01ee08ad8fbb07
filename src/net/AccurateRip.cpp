/*
 * Builds a disc's database address, splits the database's answer into pressings and judges a
 * ripped track against them. VerifyTrack compares the checksums as read. VerifyTrackMoved only
 * reworks a NotAccurate verdict, looking for a pressing whose audio sits a few samples away. Text
 * and Detail put the result into words.
 */
#include "net/AccurateRip.h"

#include "cd/TrackChecksums.h"

#include <QtEndian>

#include <algorithm>

namespace {

// A block header: a track-count byte, then three little-endian 32-bit disc ids (1 + 4 + 4 + 4).
constexpr qsizetype HeaderBytes = 13;
// Per track: a confidence byte, then the CRC and the sector 450 checksum (1 + 4 + 4).
constexpr qsizetype TrackBytes = 9;

uint32_t Word(const char* p)
{
    return qFromLittleEndian<uint32_t>(p);
}

} // namespace

QUrl AccurateRipUrl(const QString& base, const TDiscIdentity& disc)
{
    // Trailing slashes are dropped so the joined address has a single slash before "accuraterip".
    QString root = base.trimmed();
    while (root.endsWith(u'/'))
        root.chop(1);
    return QUrl(root + QStringLiteral("/accuraterip/") + disc.AccurateRipPath());
}

bool ParseAccurateRip(const QByteArray& body, const TDiscIdentity& disc,
                      std::vector<TArPressing>& pressings, QString& error)
{
    pressings.clear();
    // Example: 12 audio tracks make blocks of 13 + 9 * 12 = 121 bytes, so a 242-byte answer holds
    // two pressings.
    const qsizetype blockBytes = HeaderBytes + TrackBytes * disc.AudioTracks;
    // Zero tracks, or a body that is not a whole number of blocks, is refused before any byte is
    // read.
    if (disc.AudioTracks == 0 || body.isEmpty() || body.size() % blockBytes != 0) {
        error = QStringLiteral("the AccurateRip answer is %1 bytes, not whole entries of %2 tracks")
                    .arg(body.size())
                    .arg(disc.AudioTracks);
        return false;
    }
    for (qsizetype at = 0; at < body.size(); at += blockBytes) {
        const char* p = body.constData() + at;
        if (uchar(p[0]) != disc.AudioTracks || Word(p + 1) != disc.AccurateRip1 ||
            Word(p + 5) != disc.AccurateRip2 || Word(p + 9) != disc.FreeDB) {
            error = QStringLiteral("the AccurateRip answer holds an entry for another disc");
            // A false return never leaves the blocks already parsed in pressings.
            pressings.clear();
            return false;
        }
        TArPressing pressing;
        for (int t = 0; t < disc.AudioTracks; ++t) {
            const char* track = p + HeaderBytes + t * TrackBytes;
            pressing.push_back({uchar(track[0]), Word(track + 1), Word(track + 5)});
        }
        pressings.push_back(std::move(pressing));
    }
    return true;
}

// Total is the highest confidence any pressing gives the track. Confidence comes from the
// highest-confidence pressing whose CRC equals v1 or v2. Example: pressings (5, CRC = v1) and (20,
// another CRC) give "accurate (5 of 20)".
TArVerdict VerifyTrack(const std::vector<TArPressing>& pressings, int index, uint32_t v1,
                       uint32_t v2)
{
    TArVerdict verdict;
    for (const TArPressing& pressing : pressings) {
        if (index < 0 || size_t(index) >= pressing.size())
            continue;
        const TArTrack& known = pressing[size_t(index)];
        // A pressing nobody's rip of this track confirmed says nothing about it.
        if (known.Confidence == 0)
            continue;
        verdict.Total = std::max(verdict.Total, known.Confidence);
        // v2 is tested first, so a CRC equal to both counts as version 2.
        const bool two = known.Crc == v2;
        if ((two || known.Crc == v1) && known.Confidence > verdict.Confidence) {
            verdict.Confidence = known.Confidence;
            verdict.Version2 = two;
        }
    }
    if (verdict.Total > 0)
        verdict.Result = verdict.Confidence > 0 ? TArVerdict::Accurate : TArVerdict::NotAccurate;
    return verdict;
}

// Each pressing is tried at the shifts where its sector 450 checksum appears in the track. Shift 0
// is skipped, as VerifyTrack already compared the track unmoved.
TArVerdict VerifyTrackMoved(const std::vector<TArPressing>& pressings, int index,
                            const TTrackChecksums& track, const TTrackChecksums* previous,
                            const TTrackChecksums* next, const TArVerdict& asRead)
{
    TArVerdict verdict = asRead;
    if (asRead.Result != TArVerdict::NotAccurate)
        return verdict;
    for (const TArPressing& pressing : pressings) {
        if (index < 0 || size_t(index) >= pressing.size())
            continue;
        const TArTrack& known = pressing[size_t(index)];
        // A sector of silence sums to 0 at every shift and proves nothing.
        if (known.Confidence == 0 || known.Frame450 == 0)
            continue;
        for (const int shift : track.Frame450Shifts(known.Frame450)) {
            if (shift == 0)
                continue;
            if (track.ShiftedV1(shift, previous, next) == known.Crc) {
                // The first whole-track match replaces NotAccurate, and later ones replace it only
                // with a higher confidence. The remaining shifts of a matched pressing are not
                // tried.
                if (verdict.Result != TArVerdict::OtherPressing ||
                    known.Confidence > verdict.Confidence) {
                    verdict.Result = TArVerdict::OtherPressing;
                    verdict.Confidence = known.Confidence;
                    verdict.Shift = shift;
                    verdict.Version2 = false;
                    verdict.Sector450Shift.reset();
                }
                break;
            }
            // Only the first unmatched shift is kept as a hint, and none once any pressing has
            // matched.
            if (verdict.Result == TArVerdict::NotAccurate && !verdict.Sector450Shift)
                verdict.Sector450Shift = shift;
        }
    }
    return verdict;
}

// The shift is printed signed: 3 gives "+3", -3 gives "-3".
QString TArVerdict::Detail() const
{
    switch (Result) {
    case Accurate:
        return Text() + (Version2 ? QStringLiteral(", v2") : QStringLiteral(", v1"));
    case OtherPressing:
        return QStringLiteral("accurate with another pressing's offset (%1, v1, the pressing's "
                              "audio lies %2%3 samples from this disc's)")
            .arg(Confidence)
            .arg(Shift > 0 ? QStringLiteral("+") : QString())
            .arg(Shift);
    case NotAccurate:
        if (Sector450Shift)
            return QStringLiteral("not accurate (a pressing's sector 450 lies %1%2 samples "
                                  "away, the whole track could not be checked there)")
                .arg(*Sector450Shift > 0 ? QStringLiteral("+") : QString())
                .arg(*Sector450Shift);
        break;
    case NotInDatabase:
        break;
    }
    return Text();
}

// "(n)" stands alone when the matching pressing also holds the highest count, else "(n of total)".
QString TArVerdict::Text() const
{
    switch (Result) {
    case Accurate:
        return Confidence == Total
                   ? QStringLiteral("accurate (%1)").arg(Confidence)
                   : QStringLiteral("accurate (%1 of %2)").arg(Confidence).arg(Total);
    case OtherPressing:
        return QStringLiteral("accurate (%1, another pressing)").arg(Confidence);
    case NotAccurate:
        return QStringLiteral("not accurate");
    case NotInDatabase:
        break;
    }
    return QStringLiteral("not in database");
}
