#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on 127.0.0.1 that plays the online databases in tests: each path
// answers with recorded responses, in turn (the last one repeating), and every request is kept
// with its User-Agent and when it came. It runs on the test's own event loop.
class TLoopbackServer : public QObject
{
    Q_OBJECT
public:
    struct TResponse
    {
        int Status = 200;
        QByteArray Body;
        QList<QPair<QByteArray, QByteArray>> Headers;
        enum TMode
        {
            Whole,
            Stall,    // say nothing, keep the connection open
            Truncate, // promise more than is sent, then close
        } Mode = Whole;
    };
    struct TRequest
    {
        QString Target; // path and query as sent
        QByteArray UserAgent;
        qint64 AtMs = 0;
    };

    explicit TLoopbackServer(QObject* parent = nullptr);
    ~TLoopbackServer() override;

    // The server's address with `target` (a path and query) after it.
    QUrl Url(const QString& target = QStringLiteral("/")) const;
    // Answers to requests whose path (without the query) is `path`; unknown paths get 404.
    void Serve(const QString& path, const QList<TResponse>& responses);
    static TResponse Answer(int status, const QByteArray& body = {});

    QList<TRequest> Requests;

private:
    void Respond(class QTcpSocket* socket, const QByteArray& head);

    QTcpServer FServer;
    QElapsedTimer FClock;
    QHash<QString, QList<TResponse>> FRoutes;
    QHash<QString, int> FServed;
};
