/*
 * Turns the --metrics text into an address and port, and such a pair back into text. Parsing
 * splits host from port by the form of the text, then checks the port, then the host. The first
 * check that fails writes its reason to `error`, which must not be null, and no address is
 * returned.
 */
#include "metrics/MetricsAddress.h"

#include "platform/text/EscapedText.h"

namespace {

std::optional<quint16> PortOf(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    // toUInt takes a leading plus sign, which is refused here. Above 65535 the cast would wrap:
    // 65536 would become 0, the request for a free port.
    if (!ok || port > 65535 || text.startsWith(u'+')) return std::nullopt;
    return static_cast<quint16>(port);
}

} // namespace

std::optional<MetricsAddress> ParseMetricsAddress(const QString& text, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<MetricsAddress> {
        *error = QStringLiteral("--metrics needs [HOST:]PORT (9464, 127.0.0.1:9464, [::1]:9464, "
                                "0.0.0.0:9464 for every interface), not \"%1\": %2")
                     .arg(EscapedText(text), why);
        return std::nullopt;
    };
    QString host, port;
    if (text.startsWith(u'[')) { // [IPv6]:PORT
        // For "[::1]:9464" close is 4: the host is the 3 characters from index 1, and the port
        // starts at index 6.
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0) return fail(QStringLiteral("an IPv6 address in brackets is followed by :PORT"));
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        // "::1" has colons at 0 and 1; without this test it would split into host ":" and port
        // "1".
        if (text.indexOf(u':') != colon) return fail(QStringLiteral("an IPv6 address goes in brackets"));
        host = text.left(colon);
        port = text.mid(colon + 1);
    } else {
        port = text;
    }
    const std::optional<quint16> number = PortOf(port);
    if (!number) return fail(QStringLiteral("the port is a number from 0 to 65535"));
    MetricsAddress a;
    a.port = *number;
    if (host.isEmpty() || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        a.host = QHostAddress(QHostAddress::LocalHost);
    } else if (!a.host.setAddress(host) ||
               // "10.1" is 10.0.0.1 to the system: only the four parts mean what they say
               (a.host.protocol() == QAbstractSocket::IPv4Protocol && host.count(u'.') != 3)) {
        return fail(QStringLiteral("the host is an IP address or localhost"));
    }
    return a;
}

QString MetricsAddressText(const QHostAddress& host, quint16 port) {
    const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol;
    return (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host.toString()).arg(port);
}
