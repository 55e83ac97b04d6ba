#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// Where the metrics are served: `--metrics HOST:PORT`. A bare PORT, or ":PORT", is loopback: a station
// is seen from elsewhere only on an address named for it ("0.0.0.0:9464", "[::]:9464", an address of
// one of its interfaces). HOST is an IP address or "localhost" (no name is looked up). Port 0 takes a
// free port, said when the station starts.
struct MetricsAddress {
    QHostAddress host;
    quint16 port = 0;
};

// None, with the reason in one line, for text that is no such address.
std::optional<MetricsAddress> ParseMetricsAddress(const QString& text, QString* error);
// "127.0.0.1:9464", "[::1]:9464".
QString MetricsAddressText(const QHostAddress& host, quint16 port);
