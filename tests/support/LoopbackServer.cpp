/*
 * Listens on a free local port and collects each connection's bytes until the blank line that ends
 * the HTTP head. Respond then takes the target and User-Agent from that head and logs the request
 * with its time since construction. It picks the path's next scripted response and writes it with
 * Connection: close. FServed counts the answers given per path, so successive requests step
 * through the list, and Serve resets that count for the path it replaces.
 */
#include "support/LoopbackServer.h"

#include <QHostAddress>
#include <QTcpSocket>

TLoopbackServer::TLoopbackServer(QObject* parent) : QObject(parent)
{
    FClock.start();
    // Port 0 lets the system choose a free port, which Url reads back through serverPort.
    FServer.listen(QHostAddress::LocalHost, 0);
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            socket->setParent(this);
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
                if (head->endsWith("\r\n\r\n"))
                    return;
                *head += socket->readAll();
                if (head->contains("\r\n\r\n"))
                    Respond(socket, head->left(head->indexOf("\r\n\r\n") + 4));
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

TLoopbackServer::~TLoopbackServer() = default;

QUrl TLoopbackServer::Url(const QString& target) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(target));
}

void TLoopbackServer::Serve(const QString& path, const QList<TResponse>& responses)
{
    FRoutes.insert(path, responses);
    FServed.remove(path);
}

TLoopbackServer::TResponse TLoopbackServer::Answer(int status, const QByteArray& body)
{
    TResponse response;
    response.Status = status;
    response.Body = body;
    return response;
}

void TLoopbackServer::Respond(QTcpSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    TRequest request;
    request.Target = QString::fromUtf8(requestLine.value(1));
    request.AtMs = FClock.elapsed();
    for (const QByteArray& line : lines)
        if (line.toLower().startsWith("user-agent:"))
            request.UserAgent = line.mid(11).trimmed();
    Requests << request;

    // Routing ignores the query, so /a?x=1 and /a?y=2 share one response list and one count.
    const QString path = request.Target.section(u'?', 0, 0);
    const QList<TResponse> responses = FRoutes.value(path);
    TResponse response = Answer(404, "not found");
    if (!responses.isEmpty()) {
        // The index is clamped to the last entry. With three responses, requests 0, 1 and 2 get
        // each in turn, and request 3 onward repeats the third.
        const int n = FServed[path]++;
        response = responses.value(std::min<qsizetype>(n, responses.size() - 1));
    }
    // A stalled response writes nothing and leaves the socket open.
    if (response.Mode == TResponse::Stall)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.Status) + " Status\r\n";
    const qsizetype length =
        response.Body.size() + (response.Mode == TResponse::Truncate ? 1000 : 0);
    out += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.Headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n" + response.Body;
    socket->write(out);
    socket->flush();
    socket->disconnectFromHost();
}
