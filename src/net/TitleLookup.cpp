/*
 * Runs one title lookup as a chain of asynchronous steps. Start resets the state and bumps a
 * generation number, then AskMusicBrainz runs. AskMusicBrainz falls back to AskGnuDB when it finds
 * nothing or cannot build an address. AskGnuDB's query feeds ReadGnuDB, which reads the matches
 * one after another and then calls Finish. Every request goes through Fetch, which drops answers
 * meant for a lookup that was restarted or destroyed, and parses bodies on the reader thread.
 * Problems pile up in a list instead of stopping the chain.
 */
#include "net/TitleLookup.h"

#include "cd/DriveThread.h"
#include "net/MusicBrainz.h"
#include "net/WebClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <memory>

TTitleLookup::TTitleLookup(TWebClient& client)
    : FClient(client), FReader(std::make_unique<TDriveThread>())
{
    Hello.Version = QStringLiteral(TARVIK_VERSION);
}

void TTitleLookup::Start(const TLookupDisc& disc)
{
    // The generation is bumped first so that answers of an earlier lookup, still on their way,
    // fail the checks in Fetch.
    ++FGeneration;
    FDisc = disc;
    FDone = false;
    FReleases.clear();
    FProblems.clear();
    FRequests = 0;
    // When no service gets an address, Finish runs inside this call, so OnDone may fire before
    // Start returns.
    AskMusicBrainz();
}

bool TTitleLookup::WaitDone(int ms)
{
    // Pumps events in slices of at most 50 ms. A timeout returns false, but the lookup itself
    // carries on.
    const QDeadlineTimer deadline(ms);
    while (!FDone && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return FDone;
}

TTitleLookup::~TTitleLookup() = default;

bool TTitleLookup::MusicBrainzUnaware() const
{
    const QString service = QStringLiteral("MusicBrainz");
    // The flag is true only when the lookup is done, the disc has an ID, the result did not come
    // from MusicBrainz, and no problem line contains the service's name.
    const bool fromMusicBrainz = !FReleases.empty() && FReleases.front().Source == service;
    // A service that could not be asked tells nothing of the disc.
    const bool failed =
        std::any_of(FProblems.begin(), FProblems.end(),
                    [&](const QString& problem) { return problem.contains(service); });
    return FDone && !FDisc.MusicBrainzId.isEmpty() && !fromMusicBrainz && !failed;
}

void TTitleLookup::Fetch(const QUrl& url, const QString& service, TParse parse, TUse use)
{
    // Counts every call, including ones the client later serves from its cache.
    ++FRequests;
    // The callback keeps only a weak copy of the liveness token. Once the lookup is destroyed,
    // FAlive is freed and `this` is never touched again.
    const std::weak_ptr<char> alive = FAlive;
    const unsigned generation = FGeneration;
    FClient.Get(
        url, [=, this, parse = std::move(parse), use = std::move(use)](const TWebAnswer& answer) {
            // Only answers for the lookup as it now stands: not one started again since, nor one
            // gone.
            if (alive.expired() || FGeneration != generation)
                return;
            // An answer that cannot be read gives `use` an empty result, so the step moves on as
            // if the service knew nothing. A MusicBrainz 404, for example, leads on to GnuDB.
            if (!Readable(service, answer))
                return use(TParsed());
            // Read on a thread of our own: a long answer never stalls the window's event loop. The
            // thread runs the second part back here, and never once the lookup is gone.
            auto parsed = std::make_shared<TParsed>();
            FReader->Post([parsed, parse, body = answer.Body] { *parsed = parse(body); },
                          [this, generation, use, parsed] {
                              // The generation is checked again because a Start may come while the
                              // parse is running.
                              if (FGeneration == generation)
                                  use(std::move(*parsed));
                          });
        });
}

bool TTitleLookup::Readable(const QString& service, const TWebAnswer& answer)
{
    // A transport error is recorded first. Otherwise any status but 200 or 404 is recorded. Since
    // Ok() needs 200, a 404 is not parsed, but it is not recorded either.
    if (!answer.Error.isEmpty())
        FProblems << QStringLiteral("%1 could not be asked: %2").arg(service, answer.Error);
    else if (answer.Status != 200 && answer.Status != 404)
        FProblems << QStringLiteral("%1 answered %2").arg(service).arg(answer.Status);
    return answer.Ok();
}

void TTitleLookup::AskMusicBrainz()
{
    // Without a disc ID, MusicBrainz is skipped even when a table of contents exists.
    if (FDisc.MusicBrainzId.isEmpty())
        return AskGnuDB();
    const TServiceUrl url =
        MusicBrainzLookupUrl(MusicBrainzBase, FDisc.MusicBrainzId, FDisc.MusicBrainzToc);
    if (!url.Error.isEmpty()) {
        FProblems << url.Error;
        return AskGnuDB();
    }
    // The parse gets its own copy of the disc because it runs on another thread while a new Start
    // may replace FDisc.
    const TLookupDisc disc = FDisc;
    Fetch(
        url.Url, QStringLiteral("MusicBrainz"),
        [disc](const QByteArray& body) {
            return TParsed{ParseMusicBrainz(body, disc), {}};
        },
        [this](TParsed parsed) {
            if (!parsed.Releases.Error.isEmpty())
                FProblems << parsed.Releases.Error;
            // An error text and releases can both come back, and both are kept. Any release at all
            // ends the lookup without GnuDB.
            FReleases = std::move(parsed.Releases.Releases);
            if (FReleases.empty())
                AskGnuDB();
            else
                Finish();
        });
}

void TTitleLookup::AskGnuDB()
{
    const TServiceUrl url = CddbQueryUrl(GnuDBBase, FDisc, Hello);
    if (!url.Error.isEmpty()) {
        FProblems << url.Error;
        return Finish();
    }
    Fetch(
        url.Url, QStringLiteral("GnuDB"),
        [](const QByteArray& body) {
            return TParsed{{}, ParseCddbQuery(body)};
        },
        [this](TParsed parsed) {
            std::vector<TCddbMatch>& matches = parsed.Matches.Matches;
            if (!parsed.Matches.Error.isEmpty())
                FProblems << parsed.Matches.Error;
            // The std::max with 0 makes a negative MaxGnuDBReads read no entries, instead of
            // turning into a huge size_t. With 12 matches and a cap of 8, only the first 8 are
            // read.
            if (matches.size() > size_t(std::max(MaxGnuDBReads, 0)))
                matches.resize(size_t(std::max(MaxGnuDBReads, 0)));
            ReadGnuDB(std::move(matches), 0);
        });
}

// One entry after the other: the client spaces them anyway, and a lookup started again stops
// the chain at the next answer.
void TTitleLookup::ReadGnuDB(std::vector<TCddbMatch> matches, size_t next)
{
    // An empty match list finishes at once.
    if (next == matches.size())
        return Finish();
    const TCddbMatch& match = matches[next];
    const TServiceUrl url = CddbReadUrl(GnuDBBase, match.Category, match.DiscId, Hello);
    if (!url.Error.isEmpty()) {
        FProblems << url.Error;
        // A match whose address cannot be built is skipped at once, with the recursion staying on
        // this thread.
        return ReadGnuDB(std::move(matches), next + 1);
    }
    Fetch(
        url.Url, QStringLiteral("GnuDB"),
        [](const QByteArray& body) {
            return TParsed{ParseCddbRead(body), {}};
        },
        [this, matches = std::move(matches), next](TParsed parsed) mutable {
            if (!parsed.Releases.Error.isEmpty())
                FProblems << parsed.Releases.Error;
            // A close match may be another disc: one with other tracks cannot title ours.
            for (TRelease& release : parsed.Releases.Releases) {
                // Offsets counts data tracks too, so an entry must list exactly as many tracks as
                // the disc has. On a 12-track disc, an entry with 11 tracks is dropped.
                if (release.TrackCount == int(FDisc.Offsets.size()))
                    FReleases.push_back(std::move(release));
            }
            // Releases from every match read pile up in FReleases.
            ReadGnuDB(std::move(matches), next + 1);
        });
}

void TTitleLookup::Finish()
{
    // FDone is set before OnDone runs, so the handler sees Done() as true and may call Start
    // again.
    FDone = true;
    if (OnDone)
        OnDone();
}
