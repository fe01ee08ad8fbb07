// The program's manners towards the online databases, against a server on this machine: what
// it sends, how often, and that no answer (slow, busy, huge, circular, absent) hangs or crashes.
#include "net/WebClient.h"
#include "support/LoopbackServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using TResponse = TLoopbackServer::TResponse;

// Runs the event loop until every answer asked for came, or 20 s passed.
QList<TWebAnswer> Fetch(TWebClient& client, const QList<QUrl>& urls)
{
    // Answers are collected in the order their callbacks fire.
    QList<TWebAnswer> answers;
    for (const QUrl& url : urls)
        client.Get(url, [&answers](const TWebAnswer& a) { answers << a; });
    const QDeadlineTimer deadline(20000);
    // Each pass waits up to 50 ms for events, so the loop does not spin while answers are
    // outstanding.
    while (answers.size() < urls.size() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return answers;
}

} // namespace

TEST(WebClientTest, NamesItselfSpacesItsRequestsAndAsksNothingTwice)
{
    TLoopbackServer server;
    server.Serve(QStringLiteral("/a"), {TLoopbackServer::Answer(200, "first")});
    server.Serve(QStringLiteral("/b"), {TLoopbackServer::Answer(200, "second")});
    TWebClient client;
    // At 300 ms spacing, the check below allows 250 ms to leave room for timer slack.
    client.MinIntervalMs = 300;
    // The third URL repeats the first; /nope is served by nothing and gets a 404.
    const QList<TWebAnswer> answers =
        Fetch(client, {server.Url(QStringLiteral("/a?x=1")), server.Url(QStringLiteral("/b")),
                       server.Url(QStringLiteral("/a?x=1")), server.Url(QStringLiteral("/nope"))});
    ASSERT_EQ(answers.size(), 4);
    EXPECT_EQ(answers[0].Body, "first");
    EXPECT_TRUE(answers[0].Ok());
    EXPECT_EQ(answers[1].Body, "second");
    EXPECT_EQ(answers[2].Body, "first");
    // The repeated URL is answered from the cache, which is why only three requests reach the
    // server below.
    EXPECT_TRUE(answers[2].FromCache);
    EXPECT_EQ(answers[3].Status, 404);
    // A 404 is a status, not a failure to ask.
    EXPECT_TRUE(answers[3].Error.isEmpty()) << qPrintable(answers[3].Error);

    ASSERT_EQ(server.Requests.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Each request names the program and a contact address in its User-Agent.
        EXPECT_TRUE(server.Requests[i].UserAgent.startsWith("Tarvik/"));
        EXPECT_TRUE(server.Requests[i].UserAgent.contains("https://tarvik.example.org/"));
        if (i > 0) {
            EXPECT_GE(server.Requests[i].AtMs - server.Requests[i - 1].AtMs, 250);
        }
    }
    // No request is left waiting after every answer has come.
    EXPECT_EQ(client.Pending(), 0);
}

TEST(WebClientTest, WaitsAsABusyServerAsksThenTriesAgain)
{
    TLoopbackServer server;
    TResponse busy = TLoopbackServer::Answer(503, "busy");
    busy.Headers = {{"Retry-After", "1"}};
    server.Serve(QStringLiteral("/id"), {busy, TLoopbackServer::Answer(200, "done")});
    TWebClient client;
    client.MinIntervalMs = 0;
    const QList<TWebAnswer> answers = Fetch(client, {server.Url(QStringLiteral("/id"))});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].Body, "done");
    ASSERT_EQ(server.Requests.size(), 2);
    EXPECT_GE(server.Requests[1].AtMs - server.Requests[0].AtMs, 900);

    // A server busy for good is given up on, with its status.
    server.Serve(QStringLiteral("/id"), {TLoopbackServer::Answer(503, "busy")});
    // One retry with a 10 ms wait cap, so the test ends quickly.
    client.BusyRetries = 1;
    client.MaxBusyWaitMs = 10;
    // The "?2" query makes a new URL, so the "done" answer cached above is not reused.
    const QList<TWebAnswer> busyAnswers = Fetch(client, {server.Url(QStringLiteral("/id?2"))});
    ASSERT_EQ(busyAnswers.size(), 1);
    EXPECT_EQ(busyAnswers[0].Status, 503);
    EXPECT_FALSE(busyAnswers[0].Ok());
}

TEST(WebClientTest, EveryBadAnswerEndsInAnErrorThatSaysWhy)
{
    TLoopbackServer server;
    TResponse stall;
    stall.Mode = TResponse::Stall;
    TResponse truncated = TLoopbackServer::Answer(200, "{\"releases\": [");
    truncated.Mode = TResponse::Truncate;
    TResponse circle = TLoopbackServer::Answer(302);
    // Redirects to its own address, so following it never ends.
    circle.Headers = {{"Location", server.Url(QStringLiteral("/circle")).toEncoded()}};
    server.Serve(QStringLiteral("/stall"), {stall});
    server.Serve(QStringLiteral("/huge"), {TLoopbackServer::Answer(200, QByteArray(300000, 'x'))});
    server.Serve(QStringLiteral("/truncated"), {truncated});
    server.Serve(QStringLiteral("/circle"), {circle});

    TWebClient client;
    client.MinIntervalMs = 0;
    client.StallTimeoutMs = 800;
    client.TotalTimeoutMs = 1500;
    // The 300000-byte body is three times this cap.
    client.MaxBodyBytes = 100000;
    QElapsedTimer clock;
    clock.start();
    const QList<TWebAnswer> answers = Fetch(
        client,
        {server.Url(QStringLiteral("/stall")), server.Url(QStringLiteral("/huge")),
         server.Url(QStringLiteral("/truncated")), server.Url(QStringLiteral("/circle")),
         QUrl(QStringLiteral("http://127.0.0.1:1/")), QUrl(QStringLiteral("file:///etc/passwd"))});
    ASSERT_EQ(answers.size(), 6);
    // Even with a stalled server and a redirect loop, everything finishes well within the
    // 20-second wait.
    EXPECT_LT(clock.elapsed(), 10000);
    for (const TWebAnswer& answer : answers) {
        EXPECT_FALSE(answer.Ok()) << qPrintable(answer.Url.toString());
        EXPECT_FALSE(answer.Error.isEmpty()) << qPrintable(answer.Url.toString());
    }
    // Picks out an answer by a piece of its URL, because answers may not arrive in request order.
    const auto errorOf = [&](const QString& part) {
        for (const TWebAnswer& answer : answers)
            if (answer.Url.toString().contains(part))
                return answer.Error;
        return QString();
    };
    EXPECT_TRUE(errorOf(QStringLiteral("huge")).contains(QStringLiteral("larger than")));
    EXPECT_TRUE(errorOf(QStringLiteral("circle")).contains(QStringLiteral("circles")));
    EXPECT_TRUE(errorOf(QStringLiteral("truncated"))
                    .contains(QStringLiteral("before its answer was complete")));
    EXPECT_TRUE(errorOf(QStringLiteral("stall")).contains(QStringLiteral("0.8 seconds")));
    // A file: URL is refused before any request is made.
    EXPECT_TRUE(errorOf(QStringLiteral("file:")).contains(QStringLiteral("not a web address")));
}
