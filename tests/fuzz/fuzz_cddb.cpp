// Feeds arbitrary bytes to the readers of a CDDB server's answers, as a query's and as a read's.
// Besides not crashing: an error comes alone, every match can be read by the next request,
// and an entry's titles are single trimmed lines, no more than a disc's 99 tracks.
#include "net/Cddb.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A failed check names its line, so the crash report says which property broke.
void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

bool IsLine(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return text == text.trimmed();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const QString base = QStringLiteral("https://gnudb.gnudb.org");
    const TCddbHello hello = {QStringLiteral("user"), QStringLiteral("host"), QStringLiteral("1")};

    const TCddbMatches query = ParseCddbQuery(body);
    Check(query.Error.isEmpty() || query.Matches.empty());
    for (const TCddbMatch& match : query.Matches) {
        Check(match.DiscId == match.DiscId.toLower());
        Check(CddbReadUrl(base, match.Category, match.DiscId, hello).Error.isEmpty());
        Check(IsLine(match.Artist) && IsLine(match.Title));
    }

    const TReleaseAnswer read = ParseCddbRead(body);
    Check(read.Error.isEmpty() || read.Releases.empty());
    Check(read.Releases.size() <= 1);
    for (const TRelease& release : read.Releases) {
        Check(release.Source == QStringLiteral("GnuDB") && release.Id.contains(u'/'));
        Check(IsLine(release.Title) && IsLine(release.Artist) && IsLine(release.Genre));
        Check(release.Tracks.size() <= 99 && release.TrackCount == int(release.Tracks.size()));
        for (const TReleaseTrack& track : release.Tracks)
            Check(IsLine(track.Title));
    }
    return 0;
}
