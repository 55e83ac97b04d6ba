#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// One line on a device's wire, as its session saw it: a command line sent, or a line received. A
// received line is an answer when it is read as a reply (not the device's copy of the command, not
// the tail of an overlong line).
struct TrafficLine {
    enum class Kind { Sent, Received };
    Kind kind = Kind::Sent;
    QString text;
    bool answer = false;
    double atMs = 0; // since the device's session began
    QDateTime time;  // the wall clock, for records and --verbose
};

// A progress event of --json --events: {"event": "sent", "port", "path", "command", "at_ms"} for a
// command sent and {"event": "answer", ..., "line", "at_ms"} for an answer. Null for a received line
// that is no answer.
QJsonObject TrafficEvent(int portNo, const QString& path, const TrafficLine& line);

// A line of --verbose: "COM3 08:10:12.345 TX VR", the device's text escaped.
QString VerboseLine(int portNo, const TrafficLine& line);
