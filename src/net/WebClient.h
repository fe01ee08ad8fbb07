#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// What a request to an online database came back with. Error is empty when an answer came,
// whatever its status (a 404 is the database saying it does not know the disc); else it says, in
// a user's words, why there is no answer (offline, refused, too slow, too large).
struct TWebAnswer
{
    QUrl Url;
    int Status = 0;
    QByteArray Body;
    QString Error;
    bool FromCache = false;
    bool Ok() const { return Error.isEmpty() && Status == 200; }
};

// The program's manners towards the online databases, kept in one place: a User-Agent that
// names Tarvik, at most one request a second to each host, a time limit on each answer, a
// bound on its size, a pause and another try when a server says it is busy (503), and every
// answer kept for the run so that no question is asked twice. Requests run on the calling
// thread's event loop; the window never waits on them.
class TWebClient : public QObject
{
    Q_OBJECT
public:
    using TDone = std::function<void(const TWebAnswer& answer)>;

    explicit TWebClient(QObject* parent = nullptr);
    ~TWebClient() override;

    // "Tarvik/<version> ( <home page> )", with "; <contact>" when the user gave one.
    static QString DefaultUserAgent(const QString& contact = QString());

    QString UserAgent = DefaultUserAgent();
    // No byte for this long (connecting included) ends the request; so does the whole answer
    // taking longer than TotalTimeoutMs.
    int StallTimeoutMs = 10000;
    int TotalTimeoutMs = 30000;
    qint64 MaxBodyBytes = 16 * 1024 * 1024;
    int MinIntervalMs = 1000;
    int MaxRedirects = 5;
    // How often a request the server called busy is tried again, and the longest pause between.
    int BusyRetries = 3;
    int MaxBusyWaitMs = 30000;

    // True: only servers on this machine are asked; any other address is answered with an
    // error at once, before a name is looked up. The test programs set it, so that no test ever
    // sends a request out of the machine, whatever a bug or a default setting would ask for.
    static bool LoopbackOnly;

    // Asks for `url`; `done` runs once, later, on this thread (never from inside Get), unless
    // the client is destroyed first. Only http and https addresses are asked; any other is
    // answered with an error.
    void Get(const QUrl& url, TDone done);
    // Requests queued or running.
    int Pending() const;

private:
    struct TRequest
    {
        QUrl Url;
        TDone Done;
        int BusyTries = 0;
    };
    struct THost
    {
        std::deque<TRequest> Queue;
        qint64 NextAllowed = 0; // monotonic ms
        bool Running = false;
        QTimer* Timer = nullptr;
    };

    void Pump(const QString& host);
    void Start(const QString& host, TRequest request);
    void Finish(const QString& host, QNetworkReply* reply, TRequest request);
    void Deliver(TDone done, TWebAnswer answer);

    QElapsedTimer FClock;
    QNetworkAccessManager* FManager = nullptr;
    QHash<QString, std::shared_ptr<THost>> FHosts;
    QHash<QUrl, TWebAnswer> FCache;
};
