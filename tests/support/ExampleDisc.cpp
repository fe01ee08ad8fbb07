/*
 * Builds the six-track example table of contents from fixed start sectors, and reads recorded
 * answers from the source tree's test data folder.
 */
#include "support/ExampleDisc.h"

#include <QFile>
#include <QString>

TDiscToc ExampleDiscToc()
{
    TDiscToc toc;
    const int32_t starts[] = {0, 15213, 32164, 46442, 63264, 80339};
    for (int i = 0; i < 6; ++i)
        toc.Tracks.push_back({i + 1, starts[i], true});
    toc.LeadOut = toc.AudioLeadOut = 95312;
    return toc;
}

QByteArray NetFixture(const char* name)
{
    QFile file(QStringLiteral(TARVIK_SOURCE_DIR "/tests/net/data/") + QLatin1String(name));
    // A file that cannot be opened gives an empty array, not an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
