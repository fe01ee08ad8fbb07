#include "net/Cddb.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString Source = QStringLiteral("GnuDB");

// A CD holds at most 99 tracks; higher track keys in an entry are ignored.
constexpr int MaxTracks = 99;
// How much of a server's own status line is passed on.
constexpr int MaxStatusText = 200;

TCddbMatches QueryFailure(const QString& why)
{
    TCddbMatches matches;
    matches.Error = QStringLiteral("GnuDB's answer %1").arg(why);
    return matches;
}

TReleaseAnswer ReadFailure(const QString& why)
{
    return {{}, QStringLiteral("GnuDB's answer %1").arg(why)};
}

// The answer's lines without their line ends. Text that is not UTF-8 is replaced, never
// refused: old entries were stored in other encodings.
QStringList LinesOf(const QByteArray& body)
{
    QStringList lines = QString::fromUtf8(body).split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The three-digit status code a line starts with, -1 when it starts with none.
int StatusOf(const QString& line)
{
    if (line.size() < 3 || (line.size() > 3 && line[3] != u' ') ||
        !std::all_of(line.begin(), line.begin() + 3, IsDigit))
        return -1;
    return line.left(3).toInt();
}

QString StatusFailure(const QString& line)
{
    return QStringLiteral("is an error: %1").arg(ReleaseLine(line).left(MaxStatusText));
}

bool IsWordCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-' || c == u'.';
}

// Category and id go into the next request: only what the protocol's words hold.
bool IsCategory(const QString& text)
{
    return !text.isEmpty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), IsWordCharacter);
}

bool IsDiscId(const QString& text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

// "Artist / Album"; without the separator the whole text is both.
std::pair<QString, QString> SplitTitle(const QString& text)
{
    const QString line = ReleaseLine(text);
    const qsizetype slash = line.indexOf(QStringLiteral(" / "));
    if (slash < 0)
        return {line, line};
    return {line.left(slash).trimmed(), line.mid(slash + 3).trimmed()};
}

// "category discid Artist / Album", as a query lists its matches.
bool MatchOf(const QString& line, TCddbMatch& match)
{
    const QStringList words = line.split(u' ');
    if (words.size() < 2 || !IsCategory(words[0]) || !IsDiscId(words[1]))
        return false;
    match.Category = words[0];
    match.DiscId = words[1].toLower();
    std::tie(match.Artist, match.Title) = SplitTitle(line.section(u' ', 2));
    return true;
}

QString Hello(const TCddbHello& hello)
{
    const auto word = [](const QString& text, const QString& fallback) {
        QString clean = text.trimmed();
        for (QChar& c : clean) {
            if (!IsWordCharacter(c))
                c = u'_';
        }
        return clean.isEmpty() ? fallback : clean;
    };
    return QStringLiteral("hello=%1+%2+Tarvik+%3&proto=6")
        .arg(word(hello.User, QStringLiteral("tarvik")),
             word(hello.Host, QStringLiteral("localhost")),
             word(hello.Version, QStringLiteral("0")));
}

TServiceUrl CgiUrl(const QString& base, const QString& command, const TCddbHello& hello)
{
    TServiceUrl request = ServiceBase(base, Source);
    if (!request.Error.isEmpty())
        return request;
    request.Url.setPath(request.Url.path() + QStringLiteral("/~cddb/cddb.cgi"));
    request.Url.setQuery(QStringLiteral("cmd=") + command + u'&' + Hello(hello));
    return request;
}

// An entry's values with their escapes undone: "\n", "\t" and "\\"; any other backslash
// stays as it stands.
QString Unescaped(const QString& value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const QChar next = value[i + 1];
        if (next == u'n')
            text += u'\n';
        else if (next == u't')
            text += u'\t';
        else if (next == u'\\')
            text += u'\\';
        else {
            text += value[i];
            continue;
        }
        ++i;
    }
    return text;
}

// The track index of a "TTITLEn" key, -1 for any other key.
int TrackKey(const QString& key)
{
    static const QString prefix = QStringLiteral("TTITLE");
    if (!key.startsWith(prefix) || key.size() == prefix.size() || key.size() > prefix.size() + 2)
        return -1;
    if (!std::all_of(key.begin() + prefix.size(), key.end(), IsDigit))
        return -1;
    const int index = key.mid(prefix.size()).toInt();
    return index < MaxTracks ? index : -1;
}

} // namespace

TServiceUrl CddbQueryUrl(const QString& base, const TLookupDisc& disc, const TCddbHello& hello)
{
    const auto& offsets = disc.Offsets;
    const bool ordered = std::is_sorted(offsets.begin(), offsets.end()) && !offsets.empty() &&
                         offsets.front() >= 0 && disc.LeadOut > offsets.back();
    if (offsets.empty() || offsets.size() > size_t(MaxTracks) || !ordered)
        return {QUrl(), QStringLiteral("No GnuDB query for a table of %1 tracks ending at %2")
                            .arg(offsets.size())
                            .arg(disc.LeadOut)};
    QStringList words = {QStringLiteral("cddb+query"),
                         QStringLiteral("%1").arg(disc.FreeDB, 8, 16, QLatin1Char('0')),
                         QString::number(offsets.size())};
    for (const int32_t offset : offsets)
        words << QString::number(offset);
    // The playing time in whole seconds, lead-in included, as the id's own sum counts it.
    words << QString::number(disc.LeadOut / 75);
    return CgiUrl(base, words.join(u'+'), hello);
}

TServiceUrl CddbReadUrl(const QString& base, const QString& category, const QString& discId,
                        const TCddbHello& hello)
{
    if (!IsCategory(category) || !IsDiscId(discId))
        return {QUrl(),
                QStringLiteral("No GnuDB entry \"%1/%2\" can be read").arg(category, discId)};
    return CgiUrl(base, QStringLiteral("cddb+read+%1+%2").arg(category, discId.toLower()), hello);
}

TCddbMatches ParseCddbQuery(const QByteArray& body)
{
    const QStringList lines = LinesOf(body);
    const int status = StatusOf(lines.front());
    TCddbMatches result;
    switch (status) {
    case 202:
        return result;
    case 200: {
        TCddbMatch match;
        if (!MatchOf(lines.front().mid(4), match))
            return QueryFailure(QStringLiteral("names no disc it can be read by"));
        result.Matches.push_back(match);
        return result;
    }
    case 210:
    case 211: {
        result.Exact = status == 210;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i] == u".")
                return result;
            TCddbMatch match;
            // A line the next request could not be made from is no candidate.
            if (MatchOf(lines[i], match))
                result.Matches.push_back(match);
        }
        return QueryFailure(QStringLiteral("ends before its list does"));
    }
    default:
        if (status < 0)
            return QueryFailure(QStringLiteral("is not a CDDB answer"));
        return QueryFailure(StatusFailure(lines.front()));
    }
}

TReleaseAnswer ParseCddbRead(const QByteArray& body)
{
    const QStringList lines = LinesOf(body);
    const int status = StatusOf(lines.front());
    if (status < 0)
        return ReadFailure(QStringLiteral("is not a CDDB answer"));
    if (status == 401)
        return ReadFailure(QStringLiteral("says the entry does not exist"));
    if (status != 210)
        return ReadFailure(StatusFailure(lines.front()));
    const QStringList header = lines.front().split(u' ');
    if (header.size() < 3 || !IsCategory(header[1]) || !IsDiscId(header[2]))
        return ReadFailure(QStringLiteral("names no entry"));

    // A key repeated on the following lines continues its value; the escapes are undone only
    // once the whole value is together, as one may be split between two lines.
    QString discTitle;
    QString year;
    QString genre;
    std::vector<QString> titles;
    bool ended = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line == u".") {
            ended = true;
            break;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (line.startsWith(u'#') || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1);
        if (key == u"DTITLE")
            discTitle += value;
        else if (key == u"DYEAR")
            year += value;
        else if (key == u"DGENRE")
            genre += value;
        else if (const int track = TrackKey(key); track >= 0) {
            if (titles.size() <= size_t(track))
                titles.resize(size_t(track) + 1);
            titles[size_t(track)] += value;
        }
    }
    if (!ended)
        return ReadFailure(QStringLiteral("ends before its entry does"));

    TRelease release;
    release.Source = Source;
    release.Id = header[1] + u'/' + header[2].toLower();
    std::tie(release.Artist, release.Title) = SplitTitle(Unescaped(discTitle));
    release.Date = ReleaseLine(Unescaped(year));
    release.Year = YearOf(release.Date);
    release.Genre = ReleaseLine(Unescaped(genre));
    release.TrackCount = int(titles.size());
    // A compilation's entry names each track "Artist / Title" under the disc artist "Various".
    const bool compilation = release.Artist.compare(u"Various", Qt::CaseInsensitive) == 0 ||
                             release.Artist.compare(u"Various Artists", Qt::CaseInsensitive) == 0;
    for (size_t i = 0; i < titles.size(); ++i) {
        TReleaseTrack track;
        track.Position = int(i + 1);
        track.Title = ReleaseLine(Unescaped(titles[i]));
        if (compilation && track.Title.contains(QStringLiteral(" / ")))
            std::tie(track.Artist, track.Title) = SplitTitle(track.Title);
        release.Tracks.push_back(track);
    }
    return {{release}, QString()};
}
