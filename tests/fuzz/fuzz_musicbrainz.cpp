// Feeds arbitrary bytes to the reader of MusicBrainz's answers, for a disc it knows and for one
// it knows nothing about. Besides not crashing: an error comes alone, every candidate says
// where it came from, its texts are single trimmed lines, and a CD stub offered for a known
// table has exactly its tracks.
#include "net/MusicBrainz.h"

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

void CheckAnswer(const TReleaseAnswer& answer, const TLookupDisc& disc)
{
    Check(answer.Error.isEmpty() || answer.Releases.empty());
    for (const TRelease& release : answer.Releases) {
        Check(release.Source == QStringLiteral("MusicBrainz"));
        Check(IsLine(release.Title) && IsLine(release.Artist) && IsLine(release.Label) &&
              IsLine(release.CatalogNumber) && IsLine(release.Format));
        Check(release.Year >= 0 && release.Year <= 9999);
        Check(release.MediumCount >= 1 || release.Stub);
        if (release.Stub && !disc.AudioLengths.empty())
            Check(release.Tracks.size() == disc.AudioLengths.size());
        for (const TReleaseTrack& track : release.Tracks)
            Check(IsLine(track.Title) && IsLine(track.Artist) && track.LengthMs >= -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(bytes), qsizetype(size));

    TLookupDisc known;
    known.MusicBrainzId = QStringLiteral("49HHV7Eb8UKF3aQiNmu1GR8vKTY-");
    known.AudioLengths = {15213, 16951, 14278, 16822, 17075, 14973};
    CheckAnswer(ParseMusicBrainz(body, known), known);
    CheckAnswer(ParseMusicBrainz(body, TLookupDisc()), TLookupDisc());
    return 0;
}
