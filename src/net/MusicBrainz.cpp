/*
 * Builds MusicBrainz web service addresses for a disc, and turns the service's JSON answer into
 * releases matched to the disc's table of contents. ParseMusicBrainz accepts three answer shapes:
 * a list of releases, a single release, or a CD stub. For each release, ReleaseOf picks the one
 * medium that is this disc, by disc ID or else by the nearest track lengths. It then fills a
 * TRelease from that medium and its track list. Releases with no fitting medium are dropped, so an
 * answer can hold no releases without being an error.
 */
#include "net/MusicBrainz.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

const QString Source = QStringLiteral("MusicBrainz");

// A pressing's tracks may differ from ours by a few seconds (another master, a longer gap);
// more than this on any track and the medium is not this disc.
constexpr int64_t MaxTrackDifferenceMs = 5000;
// Labels and catalogue numbers shown for one release; a real one has a handful.
constexpr int MaxLabels = 16;
// How much of a server's own error text is passed on.
constexpr int MaxErrorText = 200;

// A missing or non-string value becomes an empty string before ReleaseLine sees it.
QString Text(const QJsonObject& object, QLatin1StringView key)
{
    return ReleaseLine(object.value(key).toString());
}

// "Artist A & Artist B feat. C": each credited name with the phrase that joins it to the next.
QString JoinedCredit(const QJsonValue& credit)
{
    // Parts [{name "A", joinphrase " & "}, {name "B", joinphrase " feat. "}, {name "C"}] give "A &
    // B feat. C"; a part with no credited name falls back to its artist's own name.
    QString text;
    const QJsonArray parts = credit.toArray();
    for (const QJsonValue& part : parts) {
        const QJsonObject name = part.toObject();
        QString credited = name.value(QLatin1StringView("name")).toString();
        if (credited.isEmpty())
            credited = name.value(QLatin1StringView("artist"))
                           .toObject()
                           .value(QLatin1StringView("name"))
                           .toString();
        text += credited + name.value(QLatin1StringView("joinphrase")).toString();
    }
    return ReleaseLine(text);
}

int LengthMs(const QJsonValue& value)
{
    // A missing or non-integer length gives -1 through the default, and a negative one is clamped
    // to -1, so callers only test for < 0.
    const int length = value.toInt(-1);
    return length >= 0 ? length : -1;
}

QJsonArray TracksOf(const QJsonObject& medium)
{
    return medium.value(QLatin1StringView("tracks")).toArray();
}

int TrackCountOf(const QJsonObject& medium)
{
    const QJsonArray tracks = TracksOf(medium);
    // A medium listed without its tracks still reports its track-count, so it can be matched by
    // count alone.
    return tracks.isEmpty() ? medium.value(QLatin1StringView("track-count")).toInt(0)
                            : int(tracks.size());
}

bool HoldsDisc(const QJsonObject& medium, const QString& discId)
{
    // An empty disc ID matches nothing, not even a disc entry whose id is empty.
    if (discId.isEmpty())
        return false;
    const QJsonArray discs = medium.value(QLatin1StringView("discs")).toArray();
    return std::any_of(discs.begin(), discs.end(), [&](const QJsonValue& d) {
        return d.toObject().value(QLatin1StringView("id")).toString() == discId;
    });
}

// How far the medium's track lengths are from our table's, in milliseconds; -1 when the track
// count differs or one track is further off than a pressing would be.
int64_t Misfit(const QJsonObject& medium, const std::vector<int32_t>& lengths)
{
    const QJsonArray tracks = TracksOf(medium);
    // When the medium carries only a track-count, the loop below does not run and the misfit is 0.
    if (lengths.empty() || TrackCountOf(medium) != int(lengths.size()))
        return -1;
    int64_t total = 0;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QJsonObject track = tracks[i].toObject();
        const int length = LengthMs(track.value(QLatin1StringView("length")));
        // A track with no known length neither rejects the medium nor adds to its misfit.
        if (length < 0)
            continue;
        // Our lengths are CD sectors, 75 per second: 13500 sectors is 180000 ms, so a track listed
        // at 182000 ms is 2000 off and fits, while 186000 ms rejects the medium.
        const int64_t ours = int64_t(lengths[size_t(i)]) * 1000 / 75;
        const int64_t difference = std::llabs(ours - length);
        if (difference > MaxTrackDifferenceMs)
            return -1;
        total += difference;
    }
    return total;
}

// The index of the medium that is this disc, -1 when none is.
qsizetype ChosenMedium(const QJsonArray& media, const TLookupDisc& disc)
{
    // A medium that lists our MusicBrainz disc ID wins outright, the first such one in order.
    for (qsizetype i = 0; i < media.size(); ++i) {
        if (HoldsDisc(media[i].toObject(), disc.MusicBrainzId))
            return i;
    }
    qsizetype best = -1;
    int64_t bestMisfit = std::numeric_limits<int64_t>::max();
    for (qsizetype i = 0; i < media.size(); ++i) {
        const int64_t misfit = Misfit(media[i].toObject(), disc.AudioLengths);
        // Strict < keeps the earlier medium on a tie, so with misfits 300, 120 and 120 the second
        // medium is chosen.
        if (misfit >= 0 && misfit < bestMisfit) {
            best = i;
            bestMisfit = misfit;
        }
    }
    // Nothing to check a lone medium against: it is the disc the server matched.
    if (best < 0 && media.size() == 1 && disc.AudioLengths.empty())
        return 0;
    return best;
}

QString JoinedDistinct(QStringList values)
{
    // Empties go before duplicates are removed, so "X", "", "X", "Y" joins to "X / Y".
    values.removeAll(QString());
    values.removeDuplicates();
    return values.join(QStringLiteral(" / "));
}

// The ids of the artists a credit names, in its order.
QStringList CreditIds(const QJsonValue& credit)
{
    QStringList ids;
    const QJsonArray names = credit.toArray();
    for (const QJsonValue& name : names) {
        const QString id = Text(name.toObject().value(QLatin1StringView("artist")).toObject(),
                                QLatin1StringView("id"));
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

std::vector<TReleaseTrack> TrackList(const QJsonArray& tracks)
{
    std::vector<TReleaseTrack> list;
    list.reserve(size_t(tracks.size()));
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QJsonObject track = tracks[i].toObject();
        const QJsonObject recording = track.value(QLatin1StringView("recording")).toObject();
        TReleaseTrack row;
        // The track's own position, else its place in the list counted from 1.
        row.Position = track.value(QLatin1StringView("position")).toInt(int(i + 1));
        row.Title = Text(track, QLatin1StringView("title"));
        if (row.Title.isEmpty())
            row.Title = Text(recording, QLatin1StringView("title"));
        // A CD stub's tracks name their artist in a plain string.
        const QJsonValue credit = track.value(QLatin1StringView("artist-credit"));
        // A stub's plain-string artist goes through Text; a credit array is joined, and an empty
        // result falls back to the recording's credit.
        row.Artist =
            credit.isArray() ? JoinedCredit(credit) : Text(track, QLatin1StringView("artist"));
        if (row.Artist.isEmpty())
            row.Artist = JoinedCredit(recording.value(QLatin1StringView("artist-credit")));
        row.LengthMs = LengthMs(track.value(QLatin1StringView("length")));
        row.TrackId = Text(track, QLatin1StringView("id"));
        row.RecordingId = Text(recording, QLatin1StringView("id"));
        // IDs come from the track's credit when it is an array, otherwise from the recording's, so
        // a stub track's artist text and IDs can come from different places.
        row.ArtistIds = CreditIds(
            credit.isArray() ? credit : recording.value(QLatin1StringView("artist-credit")));
        const QJsonArray isrcs = recording.value(QLatin1StringView("isrcs")).toArray();
        // Only the first ISRC is kept.
        if (!isrcs.isEmpty())
            row.Isrc = isrcs.first().toString();
        // A track without a usable length takes its recording's length.
        if (row.LengthMs < 0)
            row.LengthMs = LengthMs(recording.value(QLatin1StringView("length")));
        list.push_back(row);
    }
    return list;
}

bool ReleaseOf(const QJsonObject& object, const TLookupDisc& disc, TRelease& release)
{
    const QJsonArray media = object.value(QLatin1StringView("media")).toArray();
    const qsizetype chosen = ChosenMedium(media, disc);
    // No medium is this disc, so the release is not offered.
    if (chosen < 0)
        return false;
    const QJsonObject medium = media[chosen].toObject();

    release.Source = Source;
    release.Id = Text(object, QLatin1StringView("id"));
    release.Title = Text(object, QLatin1StringView("title"));
    release.Artist = JoinedCredit(object.value(QLatin1StringView("artist-credit")));
    release.ArtistIds = CreditIds(object.value(QLatin1StringView("artist-credit")));
    release.ReleaseGroupId =
        Text(object.value(QLatin1StringView("release-group")).toObject(), QLatin1StringView("id"));
    release.Date = Text(object, QLatin1StringView("date"));
    release.Year = YearOf(release.Date);
    release.Country = Text(object, QLatin1StringView("country"));
    release.Barcode = Text(object, QLatin1StringView("barcode"));
    QStringList labels;
    QStringList numbers;
    const QJsonArray labelInfo = object.value(QLatin1StringView("label-info")).toArray();
    // At most MaxLabels label-info entries are read, however many the answer lists.
    for (qsizetype i = 0; i < std::min<qsizetype>(labelInfo.size(), MaxLabels); ++i) {
        const QJsonObject info = labelInfo[i].toObject();
        labels << Text(info.value(QLatin1StringView("label")).toObject(),
                       QLatin1StringView("name"));
        numbers << Text(info, QLatin1StringView("catalog-number"));
    }
    release.Label = JoinedDistinct(labels);
    release.CatalogNumber = JoinedDistinct(numbers);
    release.Format = Text(medium, QLatin1StringView("format"));
    // Position falls back to the medium's place in the list counted from 1; MediumCount is the
    // number of media listed.
    release.MediumPosition = medium.value(QLatin1StringView("position")).toInt(int(chosen + 1));
    release.MediumCount = int(media.size());
    release.TrackCount = TrackCountOf(medium);
    release.Tracks = TrackList(TracksOf(medium));
    return true;
}

// A stub knows one disc; its track list still has to fit ours.
bool StubOf(const QJsonObject& object, const TLookupDisc& disc, TRelease& release)
{
    const QJsonArray tracks = object.value(QLatin1StringView("tracks")).toArray();
    // With no lengths known, any stub is taken; otherwise only its track count is compared, never
    // its lengths.
    if (!disc.AudioLengths.empty() && tracks.size() != qsizetype(disc.AudioLengths.size()))
        return false;
    release.Source = Source;
    release.Stub = true;
    release.Id = Text(object, QLatin1StringView("id"));
    release.Title = Text(object, QLatin1StringView("title"));
    release.Artist = Text(object, QLatin1StringView("artist"));
    release.Barcode = Text(object, QLatin1StringView("barcode"));
    release.TrackCount = int(tracks.size());
    release.Tracks = TrackList(tracks);
    return true;
}

TReleaseAnswer Failure(const QString& why)
{
    // An answer with no releases and the reason, worded so the user sees which service answered
    // badly.
    return {{}, QStringLiteral("MusicBrainz's answer %1").arg(why)};
}

bool IsDiscIdCharacter(QChar c)
{
    // ASCII letters and digits, plus '.', '_' and '-'.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'_' || c == u'-';
}

// The ID goes into the path: only the characters its base64 form uses, so nothing else can be
// asked for.
bool IsDiscId(const QString& discId)
{
    return discId.size() == 28 && std::all_of(discId.begin(), discId.end(), IsDiscIdCharacter);
}

// "first last leadout start1 ..." as its numbers; none when it is not such a table.
QStringList TocNumbers(const QString& toc)
{
    // Every item must parse as an unsigned number, so "1 2 x 150" yields nothing. Fewer than four
    // numbers (first, last, lead-out and one start) also yield nothing.
    const QStringList numbers = toc.split(u' ', Qt::SkipEmptyParts);
    for (const QString& number : numbers) {
        bool isNumber = false;
        number.toUInt(&isNumber);
        if (!isNumber)
            return {};
    }
    return numbers.size() >= 4 ? numbers : QStringList();
}

} // namespace

TServiceUrl MusicBrainzLookupUrl(const QString& base, const QString& discId, const QString& toc)
{
    // A bad base address is passed back with its error as it stands.
    TServiceUrl request = ServiceBase(base, Source);
    if (!request.Error.isEmpty())
        return request;
    const QStringList numbers = TocNumbers(toc);
    // Without a disc ID the table must be usable on its own. With an ID, the ID must be well
    // formed, and any table given must parse as well.
    const bool idOk = discId.isEmpty() ? !numbers.isEmpty() : IsDiscId(discId);
    if (!idOk || (!toc.isEmpty() && numbers.isEmpty()))
        return {QUrl(), QStringLiteral("No MusicBrainz lookup for the disc ID \"%1\" and the "
                                       "table \"%2\"")
                            .arg(discId, toc)};

    // An empty ID puts "-" in the path, so the lookup goes by the table alone.
    request.Url.setPath(request.Url.path() + QStringLiteral("/ws/2/discid/") +
                        (discId.isEmpty() ? QStringLiteral("-") : discId));
    QString query = QStringLiteral("inc=recordings+artist-credits+labels+release-groups+isrcs"
                                   "&fmt=json&cdstubs=no");
    if (!numbers.isEmpty())
        query += QStringLiteral("&toc=") + numbers.join(u'+');
    request.Url.setQuery(query);
    return request;
}

TReleaseAnswer ParseMusicBrainz(const QByteArray& body, const TLookupDisc& disc)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // The parser's message and byte offset are passed on, to show where the body stopped being
    // JSON.
    if (parseError.error != QJsonParseError::NoError)
        return Failure(QStringLiteral("is not valid JSON (%1 at byte %2)")
                           .arg(parseError.errorString())
                           .arg(parseError.offset));
    if (!document.isObject())
        return Failure(QStringLiteral("is not a JSON object"));

    const QJsonObject root = document.object();
    TReleaseAnswer answer;
    const QJsonValue releases = root.value(QLatin1StringView("releases"));
    // A disc ID lookup gives a list of releases, and each is kept only if one of its media fits
    // the disc.
    if (releases.isArray()) {
        const QJsonArray list = releases.toArray();
        for (const QJsonValue& value : list) {
            TRelease release;
            if (ReleaseOf(value.toObject(), disc, release))
                answer.Releases.push_back(std::move(release));
        }
    } else if (root.value(QLatin1StringView("media")).isArray()) {
        TRelease release;
        if (ReleaseOf(root, disc, release))
            answer.Releases.push_back(std::move(release));
    } else if (root.value(QLatin1StringView("tracks")).isArray()) {
        TRelease release;
        if (StubOf(root, disc, release))
            answer.Releases.push_back(std::move(release));
    } else if (root.contains(QLatin1StringView("error"))) {
        // The server's own error text is cut to MaxErrorText characters.
        return Failure(QStringLiteral("is an error: %1")
                           .arg(Text(root, QLatin1StringView("error")).left(MaxErrorText)));
    } else {
        return Failure(QStringLiteral("holds no releases"));
    }
    return answer;
}

TServiceUrl MusicBrainzAttachUrl(const QString& base, const TLookupDisc& disc)
{
    TServiceUrl page = ServiceBase(base, Source);
    if (!page.Error.isEmpty())
        return page;
    const QStringList numbers = TocNumbers(disc.MusicBrainzToc);
    // Attaching needs both a well-formed ID and a parsable table.
    if (!IsDiscId(disc.MusicBrainzId) || numbers.isEmpty())
        return {QUrl(), QStringLiteral("No MusicBrainz page to attach the disc ID \"%1\" to")
                            .arg(disc.MusicBrainzId)};
    page.Url.setPath(page.Url.path() + QStringLiteral("/cdtoc/attach"));
    page.Url.setQuery(QStringLiteral("id=%1&tracks=%2&toc=%3")
                          .arg(disc.MusicBrainzId)
                          .arg(numbers.size() - 3)
                          .arg(numbers.join(u'+')));
    return page;
}
