// Times reading MusicBrainz's and GnuDB's answers, from one release to 800 and from a plain
// entry to one of 16 MB, then runs whole lookups against a server on this machine at one
// request a second: a disc MusicBrainz knows, one only GnuDB knows (three entries), and one
// whose MusicBrainz answer is 7 MB. For each: requests, time to titles, longest event-loop gap.
#include "net/Cddb.h"
#include "net/LookupDisc.h"
#include "net/MusicBrainz.h"
#include "net/TitleLookup.h"
#include "net/WebClient.h"
#include "support/LoopbackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Reads a recorded answer from the source tree's tests/net/data folder; a file that cannot be
// opened gives an empty array rather than an error.
QByteArray Fixture(const char* name)
{
    QFile file(QStringLiteral(TARVIK_SOURCE_DIR "/tests/net/data/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TLookupDisc ExampleDisc()
{
    TDiscToc toc;
    // Six audio tracks at these start sectors with the lead-out at 95312; the MusicBrainzId of the
    // disc built from them names the path the servers below answer on.
    const int32_t starts[] = {0, 15213, 32164, 46442, 63264, 80339};
    for (int i = 0; i < 6; ++i)
        toc.Tracks.push_back({i + 1, starts[i], true});
    toc.LeadOut = toc.AudioLeadOut = 95312;
    return LookupDiscOf(toc);
}

// A release list of `count` releases, each one of the recorded answer's.
QByteArray Releases(int count)
{
    const QByteArray several = Fixture("mb-several-releases.json");
    // Adding 12, the length of "releases":[, puts `from` just past the opening bracket, so `two`
    // is the recorded list without its brackets and the closing "]}".
    const qsizetype from = several.indexOf("\"releases\":[") + 12;
    const QByteArray two = several.mid(from, several.lastIndexOf("]}") - from);
    QByteArray body = several.left(from);
    // Appends count / 2 copies of that list, comma-separated: 800 gives 400 copies, and an odd
    // count drops one.
    for (int i = 0; i < count / 2; ++i)
        body += (i > 0 ? "," : "") + two;
    return body + "]}";
}

double Ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void Lookup(const char* what, TLoopbackServer& server)
{
    TWebClient client;
    TTitleLookup lookup(client);
    // Both services point at the one loopback server, so whichever is asked, it gives the answers
    // queued on it.
    lookup.MusicBrainzBase = lookup.GnuDBBase = server.Url(QString()).toString();
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer beat;
    // The 1 ms timer keeps the largest time between two of its firings, which is how long the
    // event loop was held up during the lookup.
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    beat.start(1);
    gap.start();
    QElapsedTimer clock;
    clock.start();
    lookup.Start(ExampleDisc());
    lookup.WaitDone(60000);
    std::printf("%-34s %d requests, %zu releases, titles after %7.1f ms, longest gap %lld ms\n",
                what, lookup.Requests(), lookup.Releases().size(), Ms(clock),
                static_cast<long long>(longest));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TLookupDisc disc = ExampleDisc();
    for (const int count : {2, 50, 800}) {
        const QByteArray body = Releases(count);
        QElapsedTimer timer;
        timer.start();
        const size_t found = ParseMusicBrainz(body, disc).Releases.size();
        std::printf("MusicBrainz answer, %3d releases (%5lld KB): %8.2f ms (%zu read)\n", count,
                    static_cast<long long>(body.size() / 1024), Ms(timer), found);
    }
    // Dropping the last three bytes removes the closing ".\r\n", so title lines can be added
    // before it is put back.
    QByteArray entry = Fixture("cddb-read.txt").chopped(3);
    for (const qsizetype size : {qsizetype(64) * 1024, qsizetype(16) * 1024 * 1024}) {
        QByteArray body = entry;
        while (body.size() < size)
            body += "TTITLE5=and the rest of a title that goes on and on and on\r\n";
        body += ".\r\n";
        QElapsedTimer timer;
        timer.start();
        ParseCddbRead(body);
        std::printf("GnuDB entry of %5lld KB:                %8.2f ms\n",
                    static_cast<long long>(body.size() / 1024), Ms(timer));
    }

    const QString discPath = QStringLiteral("/ws/2/discid/") + disc.MusicBrainzId;
    const QString cddbPath = QStringLiteral("/~cddb/cddb.cgi");
    TLoopbackServer known;
    known.Serve(discPath, {TLoopbackServer::Answer(200, Fixture("mb-one-release.json"))});
    Lookup("known to MusicBrainz:", known);

    TLoopbackServer gnudb;
    const QByteArray read = Fixture("cddb-read.txt");
    // Two answers on one path, given in this order: the query's answer first, then the entry that
    // is read.
    gnudb.Serve(cddbPath, {TLoopbackServer::Answer(200, Fixture("cddb-query-210.txt")),
                           TLoopbackServer::Answer(200, read)});
    Lookup("known to GnuDB only (3 entries):", gnudb);

    TLoopbackServer huge;
    // The 800-release answer, about 7 MB, makes the lookup's parsing long enough to show in the
    // gap.
    huge.Serve(discPath, {TLoopbackServer::Answer(200, Releases(800))});
    Lookup("a 7 MB MusicBrainz answer:", huge);
    return 0;
}
