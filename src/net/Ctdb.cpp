/*
 * Builds the CUETools database lookup address for a disc, reads its XML answer into entries, and
 * weighs a ripped track's or disc's CRC against those entries. CtdbUrl and ParseCtdb serve one
 * lookup in turn. The two Verify functions then read only the entries ParseCtdb kept, so each
 * entry they see has exactly the disc's count of track CRCs. A verdict's Confidence adds up the
 * submissions that matched, and its Total adds up those of every entry considered.
 */
#include "net/Ctdb.h"

#include "net/AccurateRip.h"

#include <QUrlQuery>
#include <QXmlStreamReader>

QUrl CtdbUrl(const QString& base, const TDiscIdentity& disc)
{
    QString root = base.trimmed();
    while (root.endsWith(u'/'))
        root.chop(1);
    QUrl url(root + QStringLiteral("/lookup2.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("version"), QStringLiteral("3"));
    query.addQueryItem(QStringLiteral("ctdb"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("fuzzy"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("none"));
    query.addQueryItem(QStringLiteral("toc"), disc.CtdbToc);
    url.setQuery(query);
    return url;
}

bool ParseCtdb(const QByteArray& body, const TDiscIdentity& disc, std::vector<TCtdbEntry>& entries,
               QString& error)
{
    entries.clear();
    QXmlStreamReader xml(body);
    bool root = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The first start element must be the root "ctdb"; any other root ends the loop with root
        // still false, which the check below reports.
        if (!root) {
            if (xml.name() != QStringLiteral("ctdb"))
                break;
            root = true;
            continue;
        }
        if (xml.name() != QStringLiteral("entry"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        TCtdbEntry entry;
        bool ok = true, good = true;
        entry.Id = a.value(QStringLiteral("id")).toString();
        // A missing or non-hex crc32, a bad confidence or any bad track CRC marks only this entry
        // bad, and a bad entry is dropped rather than failing the answer.
        entry.Crc = a.value(QStringLiteral("crc32")).toUInt(&ok, 16);
        good = good && ok;
        entry.Confidence = a.value(QStringLiteral("confidence")).toInt(&ok);
        good = good && ok && entry.Confidence >= 0;
        entry.Toc = a.value(QStringLiteral("toc")).toString();
        const QString crcs = a.value(QStringLiteral("trackcrcs")).toString();
        for (const QString& text : crcs.split(u' ', Qt::SkipEmptyParts)) {
            entry.TrackCrcs.push_back(text.toUInt(&ok, 16));
            good = good && ok;
            // Reading stops after 100 CRCs, so a long attribute cannot grow the list without
            // bound.
            if (entry.TrackCrcs.size() > 99)
                break;
        }
        if (good && int(entry.TrackCrcs.size()) == disc.AudioTracks)
            entries.push_back(std::move(entry));
    }
    // A reader error after good entries still fails, and every entry is discarded so the caller
    // never acts on half an answer.
    if (xml.hasError() || !root) {
        error = root ? QStringLiteral("the CUETools database's answer is not well-formed (%1)")
                           .arg(xml.errorString())
                     : QStringLiteral("the CUETools database's answer is not one of its lookups");
        entries.clear();
        return false;
    }
    return true;
}

TCtdbVerdict VerifyCtdbTrack(const std::vector<TCtdbEntry>& entries, int index, uint32_t crc)
{
    TCtdbVerdict verdict;
    for (const TCtdbEntry& entry : entries) {
        // An entry too short to hold this track adds nothing to Total either.
        if (index < 0 || size_t(index) >= entry.TrackCrcs.size())
            continue;
        verdict.Total += entry.Confidence;
        if (entry.TrackCrcs[size_t(index)] == crc)
            verdict.Confidence += entry.Confidence;
    }
    // With entries of confidence 5 and 2 where only the first matches, Confidence is 5 and Total
    // 7, so the result is Accurate; with no entries Total stays 0 and the result is NotInDatabase.
    if (verdict.Total > 0)
        verdict.Result =
            verdict.Confidence > 0 ? TCtdbVerdict::Accurate : TCtdbVerdict::NotAccurate;
    return verdict;
}

TCtdbVerdict VerifyCtdbDisc(const std::vector<TCtdbEntry>& entries, uint32_t crc)
{
    TCtdbVerdict verdict;
    for (const TCtdbEntry& entry : entries) {
        verdict.Total += entry.Confidence;
        if (entry.Crc == crc)
            verdict.Confidence += entry.Confidence;
    }
    // Entries whose confidences are all 0 leave Total at 0, so the disc reads as not in the
    // database.
    if (verdict.Total > 0)
        verdict.Result =
            verdict.Confidence > 0 ? TCtdbVerdict::Accurate : TCtdbVerdict::NotAccurate;
    return verdict;
}

QString TCtdbVerdict::Text() const
{
    // Worded as AccurateRip's verdicts are, so a row reads the same whichever database spoke.
    TArVerdict same;
    same.Result = Result == Accurate      ? TArVerdict::Accurate
                  : Result == NotAccurate ? TArVerdict::NotAccurate
                                          : TArVerdict::NotInDatabase;
    same.Confidence = Confidence;
    same.Total = Total;
    return same.Text();
}
