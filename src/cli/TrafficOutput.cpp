/*
 * Builds, from one sent or received line, the JSON objects and the text that TrafficWatch::Show
 * writes out; the functions keep no state and write nothing themselves.
 */
#include "cli/TrafficOutput.h"

#include "platform/text/EscapedText.h"
#include "sessions/ReportForms.h"

QJsonObject TrafficEvent(int portNo, const QString& path, const TrafficLine& line) {
    const bool sent = line.kind == TrafficLine::Kind::Sent;
    // A received line that is no answer gives an empty object, which TrafficWatch::Show takes as
    // nothing to write.
    if (!sent && !line.answer) return {};
    QJsonObject o;
    o[QStringLiteral("event")] = sent ? QStringLiteral("sent") : QStringLiteral("answer");
    o[QStringLiteral("port")] = JsonPort(portNo);
    o[QStringLiteral("path")] = path;
    o[sent ? QStringLiteral("command") : QStringLiteral("line")] = line.text;
    // Rounds to three decimals: 12.34567 becomes 12346 once multiplied and rounded, then 12.346.
    o[QStringLiteral("at_ms")] = qRound64(line.atMs * 1000) / 1000.0;
    return o;
}

// Unlike TrafficEvent, this gives an object for a received line whether or not it is an answer.
QJsonObject VerboseJson(int portNo, const QString& path, const TrafficLine& line) {
    QJsonObject o;
    o[QStringLiteral("event")] = QStringLiteral("traffic");
    o[QStringLiteral("port")] = JsonPort(portNo);
    o[QStringLiteral("path")] = path;
    o[QStringLiteral("direction")] =
        line.kind == TrafficLine::Kind::Sent ? QStringLiteral("tx") : QStringLiteral("rx");
    o[QStringLiteral("line")] = line.text;
    o[QStringLiteral("time")] = line.time.toString(QStringLiteral("HH:mm:ss.zzz"));
    return o;
}

QString VerboseLine(int portNo, const TrafficLine& line) {
    return ShownPort(portNo) + u' ' + line.time.toString(QStringLiteral("HH:mm:ss.zzz")) +
           (line.kind == TrafficLine::Kind::Sent ? QStringLiteral(" TX ") : QStringLiteral(" RX ")) +
           EscapedText(line.text);
}
