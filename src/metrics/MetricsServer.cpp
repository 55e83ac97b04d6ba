#include "metrics/MetricsServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// The request head a client has sent so far, kept on its socket.
constexpr char kHeadProperty[] = "metricsHead";

QByteArray Response(const QByteArray& status, const QByteArray& body,
                    const QByteArray& type = "text/plain; charset=utf-8", const QByteArray& extra = {}) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra +
           "\r\n" + body;
}

QByteArray Refusal(const QByteArray& status, const QByteArray& extra = {}) {
    return Response(status, status.mid(4) + '\n', "text/plain; charset=utf-8", extra);
}

// Cuts a client off: what it did not take is dropped.
void Drop(QTcpSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

} // namespace

MetricsServer::MetricsServer(Page page, Limits limits, QObject* parent)
    : QObject(parent), page_(std::move(page)), limits_(limits), server_(new QTcpServer(this)) {
    server_->setMaxPendingConnections(limits_.mostClients);
    connect(server_, &QTcpServer::newConnection, this, &MetricsServer::Accept);
}

MetricsServer::~MetricsServer() {
    delete server_; // its clients with it, while what counts them is still here
}

bool MetricsServer::Listen(const MetricsAddress& address, QString* error) {
    if (server_->listen(address.host, address.port)) return true;
    *error = QStringLiteral("the metrics cannot be served at %1: %2")
                 .arg(MetricsAddressText(address.host, address.port), server_->errorString());
    return false;
}

QString MetricsServer::Address() const {
    return MetricsAddressText(server_->serverAddress(), server_->serverPort());
}

void MetricsServer::Accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (clients_ >= limits_.mostClients) {
            Drop(socket); // the others keep their turn; this one may come again
            continue;
        }
        ++clients_;
        // Qt stops reading from the system once this much waits: a client cannot fill our memory.
        socket->setReadBufferSize(limits_.mostHeadBytes + 1);
        auto* head = new QTimer(socket);
        head->setSingleShot(true);
        connect(head, &QTimer::timeout, socket, [socket] {
            if (socket->property(kHeadProperty).isValid()) Drop(socket); // still no whole request
        });
        head->start(limits_.headTimeoutMs);
        // Whatever the client does, it is gone by then (an answer it does not read included).
        QTimer::singleShot(limits_.timeoutMs, socket, [socket] { Drop(socket); });
        socket->setProperty(kHeadProperty, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this] { --clients_; });
        if (socket->bytesAvailable() > 0) Read(socket);
    }
}

void MetricsServer::Read(QTcpSocket* socket) {
    const QVariant kept = socket->property(kHeadProperty);
    if (!kept.isValid()) { // answered: what else it sends is dropped
        socket->read(socket->bytesAvailable());
        return;
    }
    QByteArray head = kept.toByteArray();
    head += socket->read(limits_.mostHeadBytes + 1 - head.size()); // never more than the limit and one
    // The head ends at its first empty line (CRLF, or a bare LF as some clients send).
    qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) end = head.indexOf("\n\n");
    if (end >= 0) {
        socket->setProperty(kHeadProperty, QVariant());
        Answer(socket, head.left(end));
    } else if (head.size() > limits_.mostHeadBytes) {
        socket->setProperty(kHeadProperty, QVariant());
        socket->write(Refusal("431 Request Header Fields Too Large"));
        socket->disconnectFromHost();
    } else {
        socket->setProperty(kHeadProperty, head);
    }
}

void MetricsServer::Answer(QTcpSocket* socket, const QByteArray& head) {
    qsizetype lineEnd = head.indexOf('\n');
    if (lineEnd < 0) lineEnd = head.size();
    const QList<QByteArray> request = head.left(lineEnd).trimmed().split(' ');
    QByteArray answer;
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.") || request[0].isEmpty()) {
        answer = Refusal("400 Bad Request");
    } else if (const QByteArray path = request[1].split('?').first(); path != "/metrics") {
        answer = Refusal("404 Not Found");
    } else if (request[0] != "GET") {
        answer = Refusal("405 Method Not Allowed", "Allow: GET\r\n");
    } else {
        answer = Response("200 OK", page_(), "text/plain; version=0.0.4; charset=utf-8");
    }
    socket->write(answer);
    socket->disconnectFromHost(); // once the answer is out; the time limit ends a client that never takes it
}
