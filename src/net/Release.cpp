/*
 * Pure helpers over candidate releases and settings: deciding when the candidates agree well
 * enough to take the first without asking, finding the release a user named, making a title a
 * single line, reading a year from a date, and checking a server address before any request is
 * built from it.
 */
#include "net/Release.h"

namespace {

// Compares artist, album title and each track title by index. Country, label, date and ids are not
// compared, so pressings of one album count as the same.
bool SameTitles(const TRelease& a, const TRelease& b)
{
    if (a.Artist != b.Artist || a.Title != b.Title || a.Tracks.size() != b.Tracks.size())
        return false;
    for (size_t i = 0; i < a.Tracks.size(); ++i) {
        if (a.Tracks[i].Title != b.Tracks[i].Title)
            return false;
    }
    return true;
}

} // namespace

int SilentChoice(const std::vector<TRelease>& releases)
{
    if (releases.empty())
        return -1;
    for (const TRelease& release : releases) {
        if (!SameTitles(release, releases.front()))
            return -1;
    }
    return 0;
}

int NamedRelease(const std::vector<TRelease>& releases, const QString& name)
{
    bool isNumber = false;
    // Anything that parses as a whole number is a list number, never an id. With three releases,
    // "2" gives 1, while "0" and "4" give -1.
    const int number = name.trimmed().toInt(&isNumber);
    if (isNumber)
        return number >= 1 && size_t(number) <= releases.size() ? number - 1 : -1;
    for (size_t i = 0; i < releases.size(); ++i) {
        // Releases with an empty id are skipped, so an empty or blank name matches none.
        if (!releases[i].Id.isEmpty() &&
            releases[i].Id.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString ReleaseTrackTitle(const TRelease& release, int position)
{
    // Looks tracks up by their Position field, not their index. Where positions repeat, the first
    // wins.
    for (const TReleaseTrack& track : release.Tracks) {
        if (track.Position == position)
            return ReleaseLine(track.Title);
    }
    return {};
}

QString ReleaseLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
        // Replacing characters one for one keeps the text's length. "Song\n" becomes "Song " and
        // then "Song".
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return line.trimmed();
}

int YearOf(const QString& date)
{
    if (date.size() < 4)
        return 0;
    int year = 0;
    for (int i = 0; i < 4; ++i) {
        if (date[i] < u'0' || date[i] > u'9')
            return 0;
        // For "1995-03-14" the digits build 1, 19, 199, 1995, and the fifth character is '-', so
        // the result is 1995. "199x" and "19950" both give 0.
        year = year * 10 + (date[i].unicode() - u'0');
    }
    return (date.size() == 4 || date[4] == u'-') ? year : 0;
}

TServiceUrl ServiceBase(const QString& address, const QString& service)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() ||
        url.hasQuery() || url.hasFragment()) {
        return {QUrl(), QStringLiteral("The %1 server address \"%2\" is not an http or https "
                                       "address")
                            .arg(service, address)};
    }
    QUrl base = url;
    QString path = base.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    base.setPath(path);
    return {base, QString()};
}
