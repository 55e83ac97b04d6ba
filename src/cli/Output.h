#pragma once

#include "platform/ports/PortNumbers.h"
#include "platform/text/EscapedText.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include "cli/DeviceReport.h"
#include "cli/Updater.h"
#include "platform/ports/PortSource.h"

// One device's outcome as a JSON object: port, path, usb, version, files, file, result, message,
// elapsed_ms, sent (command, at_ms, nominal_ms), answers (line, at_ms).
QJsonObject ReportJson(const DeviceReport& report);
// One compact line of JSON, with its line end.
QByteArray JsonLine(const QJsonObject& object);

// One line per device for a reader that is not a terminal.
QString PlainLine(const DeviceReport& report, bool withFiles);
// The table shown on a terminal once every device has finished.
QString SummaryTable(const QList<DeviceReport>& reports, bool withFiles);
// The live lines: one per device, port, step and elapsed time.
QStringList LiveLines(const QList<UpdateTarget>& targets, const QList<DeviceSession::Progress>& progress);

// The port list: "COM<n>  path  what the system knows", and its JSON form.
QString PortLine(const PortValue& value, const PortIdentity& identity);
QJsonObject PortJson(const PortValue& value, const PortIdentity& identity);
QJsonObject IdentityJson(const PortIdentity& identity);
