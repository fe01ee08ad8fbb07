#include "net/Release.h"

QString ReleaseLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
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
