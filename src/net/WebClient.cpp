/*
 * Implements the request client. Get answers bad addresses, off-machine addresses in loopback
 * mode, and cached URLs through Deliver; it queues anything else under a scheme-host-port key.
 * Pump starts a host's front request once no request to that host is running and its spacing
 * interval has passed; otherwise it arms that host's single-shot timer. Start sends the request
 * with limits on redirects, stalls, total time and size, and Finish turns the reply into a
 * TWebAnswer. Finish puts busy answers back at the front of the queue, caches 200 and 404 answers,
 * and pumps the queue again. Each callback runs later, through Deliver.
 */
#include "net/WebClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace {

// Reply properties that mark why the client aborted a reply. Finish checks them before the error
// code, because an abort ends with the same cancel error that it reads as a stall.
const char* const TooLarge = "tarvikTooLarge";
const char* const TimedOut = "tarvikTimedOut";

QString HostKey(const QUrl& url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + u':' +
           QString::number(url.port(url.scheme() == QStringLiteral("https") ? 443 : 80));
}

} // namespace

bool TWebClient::LoopbackOnly = false;

TWebClient::TWebClient(QObject* parent) : QObject(parent), FManager(new QNetworkAccessManager(this))
{
    FClock.start();
}

TWebClient::~TWebClient()
{
    // Nothing answers any more: a reply finishing while the client goes calls no one.
    for (QNetworkReply* reply : FManager->findChildren<QNetworkReply*>()) {
        // The reply is disconnected before the abort so that the finished signal from aborting
        // never reaches Finish on a client being destroyed.
        reply->disconnect();
        reply->abort();
    }
}

QString TWebClient::DefaultUserAgent(const QString& contact)
{
    QString agent = QStringLiteral("Tarvik/%1 ( https://tarvik.example.org/")
                        .arg(QStringLiteral(TARVIK_VERSION));
    // The contact is trimmed and its inner whitespace collapsed, so "  me   at x " is added as "me
    // at x".
    if (!contact.trimmed().isEmpty())
        agent += QStringLiteral("; ") + contact.trimmed().simplified();
    return agent + QStringLiteral(" )");
}

int TWebClient::Pending() const
{
    int count = 0;
    // Counts queued requests plus one for each running request. Cache hits and callbacks still
    // waiting in Deliver are not counted.
    for (const auto& host : FHosts)
        count += int(host->Queue.size()) + (host->Running ? 1 : 0);
    return count;
}

void TWebClient::Get(const QUrl& url, TDone done)
{
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        TWebAnswer answer;
        answer.Url = url;
        answer.Error = QStringLiteral("%1 is not a web address (http:// or https://)")
                           .arg(url.toDisplayString());
        // Even rejections go through Deliver, so `done` never runs inside Get.
        Deliver(std::move(done), answer);
        return;
    }
    const QString name = url.host().toLower();
    // The host is lowercased, and any name starting with "127." passes.
    if (LoopbackOnly && name != QStringLiteral("localhost") && name != QStringLiteral("::1") &&
        !name.startsWith(QStringLiteral("127."))) {
        TWebAnswer answer;
        answer.Url = url;
        answer.Error = QStringLiteral("%1 is not asked: only this machine may be").arg(url.host());
        Deliver(std::move(done), answer);
        return;
    }
    // The cache is keyed by the whole URL, query included, so a repeated question costs no queue
    // wait.
    if (const auto cached = FCache.constFind(url); cached != FCache.constEnd()) {
        TWebAnswer answer = *cached;
        answer.FromCache = true;
        Deliver(std::move(done), answer);
        return;
    }
    const QString key = HostKey(url);
    // operator[] inserts an empty entry, which is filled here once. The timer is parented to the
    // client, and its timeout pumps only this host.
    std::shared_ptr<THost>& host = FHosts[key];
    if (!host) {
        host = std::make_shared<THost>();
        host->Timer = new QTimer(this);
        host->Timer->setSingleShot(true);
        connect(host->Timer, &QTimer::timeout, this, [this, key] { Pump(key); });
    }
    host->Queue.push_back({url, std::move(done), 0});
    Pump(key);
}

void TWebClient::Pump(const QString& key)
{
    const std::shared_ptr<THost> host = FHosts.value(key);
    if (!host || host->Running || host->Queue.empty())
        return;
    // NextAllowed starts at 0, so the first request to a host goes at once. If a request started
    // at 5000 ms with a 1000 ms interval and it is now 5400, the wait is 600 ms.
    const qint64 wait = host->NextAllowed - FClock.elapsed();
    if (wait > 0) {
        // An active timer is left alone, since restarting it would only push the start later.
        if (!host->Timer->isActive())
            host->Timer->start(int(wait));
        return;
    }
    TRequest request = std::move(host->Queue.front());
    host->Queue.pop_front();
    // An answer asked for again while its first request waited in the queue comes from the
    // cache, not from a second request.
    if (const auto cached = FCache.constFind(request.Url); cached != FCache.constEnd()) {
        TWebAnswer answer = *cached;
        answer.FromCache = true;
        Deliver(std::move(request.Done), answer);
        // No request was sent, so the spacing is unchanged and the next entry may go right away.
        Pump(key);
        return;
    }
    Start(key, std::move(request));
}

void TWebClient::Start(const QString& key, TRequest request)
{
    const std::shared_ptr<THost> host = FHosts.value(key);
    host->Running = true;
    // The interval counts from when a request is sent, not from when it finished.
    host->NextAllowed = FClock.elapsed() + MinIntervalMs;

    QNetworkRequest ask(request.Url);
    ask.setHeader(QNetworkRequest::UserAgentHeader, UserAgent);
    // This redirect policy refuses a move from https to http, which arrives as
    // InsecureRedirectError.
    ask.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::NoLessSafeRedirectPolicy);
    ask.setMaximumRedirectsAllowed(MaxRedirects);
    ask.setTransferTimeout(StallTimeoutMs);
    QNetworkReply* reply = FManager->get(ask);

    const qint64 limit = MaxBodyBytes;
    // Checks both the declared Content-Length as headers arrive and the bytes received so far,
    // aborting only once. A missing length reads as 0 and passes. With the 16 MB limit, a 20 MB
    // declared length aborts before any body arrives.
    const auto tooLarge = [reply, limit](qint64 bytes) {
        if (bytes > limit && !reply->property(TooLarge).toBool()) {
            reply->setProperty(TooLarge, true);
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
        tooLarge(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [tooLarge](qint64 received, qint64) { tooLarge(received); });
    // The timer's context is the reply, so it never fires after the reply is deleted.
    QTimer::singleShot(TotalTimeoutMs, reply, [reply] {
        reply->setProperty(TimedOut, true);
        reply->abort();
    });
    // The request sits in a shared slot so that the finished handler can move it out.
    auto pending = std::make_shared<TRequest>(std::move(request));
    connect(reply, &QNetworkReply::finished, this,
            [this, key, reply, pending] { Finish(key, reply, std::move(*pending)); });
}

void TWebClient::Finish(const QString& key, QNetworkReply* reply, TRequest request)
{
    // deleteLater is used because this runs inside the reply's own signal.
    reply->deleteLater();
    const std::shared_ptr<THost> host = FHosts.value(key);
    host->Running = false;

    TWebAnswer answer;
    answer.Url = request.Url;
    answer.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString server = request.Url.host();
    // The client's own abort flags are checked before the error code. Otherwise both aborts would
    // read as a stall.
    if (reply->property(TooLarge).toBool()) {
        answer.Error = QStringLiteral("%1 sent an answer larger than %2 KB")
                           .arg(server)
                           .arg(MaxBodyBytes / 1024);
    } else if (reply->property(TimedOut).toBool()) {
        answer.Error = QStringLiteral("%1 did not answer within %2 seconds")
                           .arg(server)
                           .arg(TotalTimeoutMs / 1000.0);
    } else if (error == QNetworkReply::OperationCanceledError) {
        answer.Error = QStringLiteral("%1 stopped answering for %2 seconds")
                           .arg(server)
                           .arg(StallTimeoutMs / 1000.0);
    } else if (error == QNetworkReply::TooManyRedirectsError ||
               error == QNetworkReply::InsecureRedirectError) {
        answer.Error = QStringLiteral("%1 sent the request round in circles (%2)")
                           .arg(server, reply->errorString());
    } else if (answer.Status > 0 && (error == QNetworkReply::NoError ||
                                     (error >= QNetworkReply::ContentAccessDenied &&
                                      error <= QNetworkReply::UnknownContentError) ||
                                     (error >= QNetworkReply::InternalServerError &&
                                      error <= QNetworkReply::UnknownServerError))) {
        // The server answered; what its status means is the caller's to say.
        answer.Body = reply->readAll();
    } else if (error == QNetworkReply::RemoteHostClosedError) {
        answer.Error =
            QStringLiteral("%1 closed the connection before its answer was complete").arg(server);
    } else {
        answer.Error =
            QStringLiteral("%1 could not be reached: %2").arg(server, reply->errorString());
    }

    // A whole-number Retry-After gives the wait in seconds. Without one, the wait doubles: 2000,
    // 4000 and 8000 ms, capped at MaxBusyWaitMs, so Retry-After: 45 waits 30000 ms. NextAllowed is
    // only ever extended, never shortened, and the request goes back to the front of the queue.
    // After the last retry, the 503 is delivered uncached.
    if (answer.Error.isEmpty() && answer.Status == 503 && request.BusyTries < BusyRetries) {
        // Busy: wait as long as the server asks (or ever longer), then ask again.
        bool given = false;
        const int seconds = reply->rawHeader("Retry-After").trimmed().toInt(&given);
        const int wait =
            std::min(given ? seconds * 1000 : 2000 << request.BusyTries, MaxBusyWaitMs);
        ++request.BusyTries;
        host->NextAllowed = std::max(host->NextAllowed, FClock.elapsed() + wait);
        host->Queue.push_front(std::move(request));
        Pump(key);
        return;
    }
    // Only 200 and 404 are cached. Other statuses are asked again the next time.
    if (answer.Error.isEmpty() && (answer.Status == 200 || answer.Status == 404))
        FCache.insert(answer.Url, answer);
    Deliver(std::move(request.Done), answer);
    Pump(key);
}

void TWebClient::Deliver(TDone done, TWebAnswer answer)
{
    // Later, from the event loop: a caller may destroy the client in its handler, and Get never
    // calls back before it returns.
    QTimer::singleShot(0, this, [done = std::move(done), answer = std::move(answer)] {
        if (done)
            done(answer);
    });
}
