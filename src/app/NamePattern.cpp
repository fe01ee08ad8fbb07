#include "app/OutputFiles.h"

using namespace Qt::StringLiterals;

// Apart from the rest of the file naming, so that the settings can check a pattern without
// taking in the disc and the encoder.

const QString DefaultNamePattern = u"%t"_s;

QString NamePatternProblem(const QString& pattern)
{
    if (pattern.trimmed().isEmpty())
        return u"the pattern is empty"_s;
    bool trackField = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'/') {
            trackField = false;
            continue;
        }
        if (pattern[i] != u'%')
            continue;
        const QChar field = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
        if (!QStringView(u"ntaA%").contains(field) || field.isNull())
            return field.isNull()
                       ? u"it ends in a lone %"_s
                       : u"%%1 is not a field: the fields are %n, %t, %a, %A and %%"_s.arg(field);
        trackField = trackField || field == u'n' || field == u't';
        ++i;
    }
    if (!trackField)
        return u"its file name (after the last \"/\") holds neither %t nor %n, so every track "
               "would get the same name"_s;
    return {};
}
