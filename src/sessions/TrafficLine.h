#pragma once

#include <QDateTime>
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
