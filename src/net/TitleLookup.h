#pragma once

#include "net/Cddb.h"
#include "net/Release.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TDriveThread;
class TWebClient;
struct TWebAnswer;

// Asks the title databases about one disc, one after the other until one knows it: MusicBrainz
// by the disc ID (with the table of contents, so an unknown ID still finds releases whose
// table is close), then GnuDB, whose query names the discs sharing the freedb id and whose
// entries are then read one by one. Every step runs on the event loop through the client; the
// caller never waits, and answers are read on a thread of the lookup's own. A service that cannot
// be asked or answers nonsense is a problem, and the next one is still asked.
class TTitleLookup
{
public:
    explicit TTitleLookup(TWebClient& client);
    ~TTitleLookup();

    TTitleLookup(const TTitleLookup&) = delete;
    TTitleLookup& operator=(const TTitleLookup&) = delete;

    QString MusicBrainzBase = QStringLiteral("https://musicbrainz.org");
    QString GnuDBBase = QStringLiteral("https://gnudb.gnudb.org");
    // The greeting GnuDB's requests carry; by default no user or host name of this machine.
    TCddbHello Hello;
    // GnuDB entries read for one query at most: each costs a second of the server's patience.
    int MaxGnuDBReads = 8;

    // Forgets what an earlier lookup found (its answers still on the way are dropped).
    void Start(const TLookupDisc& disc);
    bool Done() const { return FDone; }
    // Runs the event loop until Done() or `ms` passed; true when done.
    bool WaitDone(int ms);
    // Runs once, when the lookup is over.
    std::function<void()> OnDone;

    // The candidates of the first service that knew the disc; none when neither did.
    const std::vector<TRelease>& Releases() const { return FReleases; }
    // Why a service could not tell, a line each; empty when each answered.
    const QStringList& Problems() const { return FProblems; }
    // MusicBrainz was asked and answered, but knows no release for the disc: the user may
    // attach its disc ID to the release it belongs to.
    bool MusicBrainzUnaware() const;
    // Requests this lookup made, answers the client already had included.
    int Requests() const { return FRequests; }

private:
    // What the reading thread made of an answer; empty when there was none to read.
    struct TParsed
    {
        TReleaseAnswer Releases;
        TCddbMatches Matches;
    };
    using TParse = std::function<TParsed(const QByteArray& body)>;
    using TUse = std::function<void(TParsed parsed)>;

    // Asks for `url`; a readable answer is parsed off this thread, then `use`d back on it.
    // `use` runs only for the lookup as it stands (not one started again since, nor one gone).
    void Fetch(const QUrl& url, const QString& service, TParse parse, TUse use);
    // The answer's body when the service gave one to read; records why not otherwise (a 404 is
    // the service not knowing the disc, no problem).
    bool Readable(const QString& service, const TWebAnswer& answer);
    void AskMusicBrainz();
    void AskGnuDB();
    void ReadGnuDB(std::vector<TCddbMatch> matches, size_t next);
    void Finish();

    TWebClient& FClient;
    // The client may answer after the lookup is gone: its callbacks hold this only weakly.
    std::shared_ptr<char> FAlive = std::make_shared<char>();
    // One thread reads the answers, in the order they came.
    std::unique_ptr<TDriveThread> FReader;
    TLookupDisc FDisc;
    unsigned FGeneration = 0;
    bool FDone = true;
    std::vector<TRelease> FReleases;
    QStringList FProblems;
    int FRequests = 0;
};
