#pragma once

#include <QJsonObject>
#include <QString>

#include "sessions/TrafficLine.h"

// The forms of a device's traffic on the command line: --events and --verbose.

// A progress event of --json --events: {"event": "sent", "port", "path", "command", "at_ms"} for a
// command sent and {"event": "answer", ..., "line", "at_ms"} for an answer. Null for a received line
// that is no answer.
QJsonObject TrafficEvent(int portNo, const QString& path, const TrafficLine& line);

// A line of --verbose: "COM3 08:10:12.345 TX VR", the device's text escaped.
QString VerboseLine(int portNo, const TrafficLine& line);
// The same with --json, where every line written is a JSON object: {"event": "traffic", "port", "path",
// "direction": "tx"|"rx", "line" (the text as it was), "time"}.
QJsonObject VerboseJson(int portNo, const QString& path, const TrafficLine& line);
