#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

#include "metrics/MetricsAddress.h"

class QTcpServer;
class QTcpSocket;

// What one client may take of a metrics server (see MetricsServer).
struct MetricsLimits {
    int mostClients = 16;
    int mostHeadBytes = 8192;
    int headTimeoutMs = 5000;
    int timeoutMs = 15000;
};

// A small HTTP server for one page: GET /metrics answers with the page made at that moment; any other
// path gets 404, any other method 405, a request that is not HTTP 400. It runs on the event loop of
// the thread that owns it and never waits for a client: a client must send its whole request head
// within `headTimeoutMs` and within `mostHeadBytes`, and have taken the answer within `timeoutMs` of
// connecting, else it is cut off; past `mostClients` at once a new one is closed at once. What it
// holds is so bounded by mostClients x (mostHeadBytes + a page), whatever the clients do.
class MetricsServer : public QObject {
    Q_OBJECT

public:
    using Limits = MetricsLimits;
    using Page = std::function<QByteArray()>;

    explicit MetricsServer(Page page, Limits limits = {}, QObject* parent = nullptr);
    ~MetricsServer() override;

    // Listens at `address`; false, with the reason, when it cannot (the port taken, no such address here).
    bool Listen(const MetricsAddress& address, QString* error);
    // The address it listens at ("127.0.0.1:9464"), with the port the system gave for port 0.
    QString Address() const;
    // Clients connected now.
    int Clients() const { return clients_; }

private:
    void Accept();
    void Read(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const QByteArray& head);

    Page page_;
    const Limits limits_;
    QTcpServer* server_;
    int clients_ = 0;
};
