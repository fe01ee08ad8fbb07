/*
 * Turns a drive's track list into a table of contents and derives from it the keys that
 * MusicBrainz, freedb, AccurateRip and CTDB look a disc up by. DiscTocOf skips track 0 and records
 * each track's start, the whole disc's lead-out and the end of the last audio track. IdentifyDisc
 * then builds each key from that table with its own rule for data tracks, adding the 150-sector
 * lead-in only where a key expects it. The text methods format the stored numbers as the lookup
 * names.
 */
#include "cd/DiscIdentity.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

// What the services add to every address: the two seconds of lead-in before sector 0.
constexpr int32_t LeadIn = 150;
constexpr int32_t SectorsPerSecond = 75;

// Lower-case hex, zero-padded to `digits`; Hex(0x513be, 8) gives "000513be".
QString Hex(uint32_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Sum of the decimal digits, e.g. 182 gives 11; freedb sums these over the track starts.
uint32_t DigitSum(uint32_t n)
{
    uint32_t sum = 0;
    for (; n > 0; n /= 10)
        sum += n % 10;
    return sum;
}

} // namespace

int TDiscToc::AudioCount() const
{
    int count = 0;
    for (const TEntry& track : Tracks)
        count += track.Audio ? 1 : 0;
    return count;
}

TDiscToc DiscTocOf(const TTrackList& tracks)
{
    TDiscToc toc;
    for (const auto& [name, track] : tracks) {
        // Audio hidden before track 1 is in no table of contents the services know.
        if (track->TrackNo == 0)
            continue;
        toc.Tracks.push_back(
            {track->TrackNo, track->StartSector, track->TrackType == QStringLiteral("Audio")});
        // Taking the maximum keeps LeadOut right whatever order the tracks come in.
        toc.LeadOut = std::max(toc.LeadOut, track->EndSector + 1);
        // The library ends an enhanced CD's last audio track where its session ends.
        if (toc.Tracks.back().Audio)
            toc.AudioLeadOut = track->EndSector + 1;
    }
    return toc;
}

TDiscIdentity IdentifyDisc(const TDiscToc& toc)
{
    TDiscIdentity id;
    id.AudioTracks = toc.AudioCount();
    if (id.AudioTracks == 0)
        return id;

    // MusicBrainz: the audio session only; a data track before the audio (mixed mode) counts,
    // the data session of an enhanced CD does not.
    std::vector<TDiscToc::TEntry> session = toc.Tracks;
    // This loop stops because an audio entry exists, as checked above; it drops only trailing data
    // tracks.
    while (!session.back().Audio)
        session.pop_back();
    const int32_t audioLeadOut = toc.AudioLeadOut;
    QByteArray text;
    text += QByteArray::number(session.front().Number, 16).toUpper().rightJustified(2, '0');
    text += QByteArray::number(session.back().Number, 16).toUpper().rightJustified(2, '0');
    text += QByteArray::number(audioLeadOut + LeadIn, 16).toUpper().rightJustified(8, '0');
    QStringList tocText = {QString::number(session.front().Number),
                           QString::number(session.back().Number),
                           QString::number(audioLeadOut + LeadIn)};
    // The hash always covers 99 slots; a number not in the session hashes as offset 0. Track 1 at
    // sector 0 gives 150, written "00000096".
    for (int n = 1; n <= 99; ++n) {
        int32_t offset = 0;
        for (const auto& track : session)
            if (track.Number == n)
                offset = track.Start + LeadIn;
        text += QByteArray::number(offset, 16).toUpper().rightJustified(8, '0');
    }
    for (const auto& track : session)
        tocText << QString::number(track.Start + LeadIn);
    id.MusicBrainzToc = tocText.join(QLatin1Char(' '));
    QByteArray base64 = QCryptographicHash::hash(text, QCryptographicHash::Sha1).toBase64();
    // These swaps give the '.', '_' and '-' form of the MusicBrainz id.
    base64.replace('+', '.').replace('/', '_').replace('=', '-');
    id.MusicBrainz = QString::fromLatin1(base64);

    // freedb: every track, data included, in whole seconds.
    uint32_t n = 0;
    for (const auto& track : toc.Tracks)
        n += DigitSum(uint32_t(track.Start + LeadIn) / SectorsPerSecond);
    const uint32_t seconds = uint32_t(toc.LeadOut + LeadIn) / SectorsPerSecond -
                             uint32_t(toc.Tracks.front().Start + LeadIn) / SectorsPerSecond;
    // Top byte is the digit-sum checksum mod 255, the middle bits the playing seconds, the low
    // byte the count of all tracks, data included.
    id.FreeDB = ((n % 255) << 24) | (seconds << 8) | uint32_t(toc.Tracks.size());

    // AccurateRip: audio tracks only, but the whole disc's lead-out.
    uint32_t id1 = 0, id2 = 0;
    int audioIndex = 0;
    for (const auto& track : toc.Tracks) {
        if (!track.Audio)
            continue;
        ++audioIndex;
        id1 += uint32_t(track.Start);
        // A start at sector 0 counts as 1, so track 1 still weighs into the second id.
        id2 += uint32_t(std::max(track.Start, 1)) * uint32_t(audioIndex);
    }
    id1 += uint32_t(toc.LeadOut);
    // The lead-out is weighted as if it were the track after the last audio one.
    id2 += uint32_t(toc.LeadOut) * uint32_t(id.AudioTracks + 1);
    id.AccurateRip1 = id1;
    id.AccurateRip2 = id2;

    QStringList ctdb;
    for (const auto& track : toc.Tracks)
        ctdb << (track.Audio ? QString() : QStringLiteral("-")) + QString::number(track.Start);
    ctdb << QString::number(toc.LeadOut);
    id.CtdbToc = ctdb.join(QLatin1Char(':'));
    return id;
}

QString TDiscIdentity::FreeDBText() const
{
    return Hex(FreeDB, 8);
}

QString TDiscIdentity::AccurateRipText() const
{
    return QStringLiteral("%1-%2-%3-%4")
        .arg(AudioTracks, 3, 10, QLatin1Char('0'))
        .arg(Hex(AccurateRip1, 8), Hex(AccurateRip2, 8), FreeDBText());
}

QString TDiscIdentity::AccurateRipPath() const
{
    const QString id1 = Hex(AccurateRip1, 8);
    return QStringLiteral("%1/%2/%3/dBAR-%4.bin")
        .arg(id1.at(7))
        .arg(id1.at(6))
        .arg(id1.at(5))
        .arg(AccurateRipText());
}
