#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "sessions/DeviceReport.h"

// The forms of one device's outcome that every program gives: the JSON object of `--json` and the
// plain line, read by scripts; the station adds its own fields to them.

// One device's outcome as a JSON object: port, path, usb, version, files, file, result, message,
// elapsed_ms, started and ended (ISO 8601 with the offset), record (the key of its record), sent
// (command, at_ms, nominal_ms), answers (line, at_ms), notes.
QJsonObject ReportJson(const DeviceReport& report);
// What the system knows of a USB device: manufacturer, product, serial, vid_pid, by_id.
QJsonObject IdentityJson(const PortIdentity& identity);
// The port a device is shown with in a line: "COM3", or "-" for one without a number (a device
// past the last port number); in JSON its number is "" then.
QString ShownPort(int portNo);
QString JsonPort(int portNo);
// One compact line of JSON, with its line end.
QByteArray JsonLine(const QJsonObject& object);

// One line per device for a reader that is not a terminal.
// `afterVersion` goes right after the version (`update --verify`: the version it came back with).
QString PlainLine(const DeviceReport& report, bool withFiles, const QString& afterVersion = {});
// The serial layer's notes about the device, as the plain line ends: ` note="..."` each.
QString NotesText(const DeviceReport& report);
// The accepted files, each quoted and escaped, separated by blanks.
QString FilesText(const DeviceReport& report);
// "12.3s".
QString SecondsText(double ms);
