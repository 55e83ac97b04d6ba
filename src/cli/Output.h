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
// `afterVersion` goes right after the version (`update --verify`: the version it came back with).
QString PlainLine(const DeviceReport& report, bool withFiles, const QString& afterVersion = {});
// The table shown on a terminal once every device has finished.
QString SummaryTable(const QList<DeviceReport>& reports, bool withFiles);
// The live lines: one per device, port, step and (with `withTime`) elapsed time.
QStringList LiveLines(const QList<UpdateTarget>& targets, const QList<DeviceSession::Progress>& progress,
                      bool withTime = true);

// The terminal the live view is drawn on: its size, and whether it understands cursor movement
// (a "dumb" terminal does not).
struct LiveScreen {
    int columns = 80;
    int rows = 24;
    bool dumb = false;
};

// One redraw of the live view: the text to write, and the lines now on the screen (the `shown` of
// the next redraw).
struct LiveFrame {
    QString text;
    QStringList shown;
};

// Replaces the view last drawn (`shown`, empty at first) with `lines`. Each line is cut to the width
// (the last column stays free, so no line wraps) and the view takes at most rows - 1 lines, the last
// of them telling how many more devices there are; so the cursor can always get back to its first
// line, also after the window was made smaller. A dumb terminal gets no cursor codes: only the lines
// that changed, one after the other.
// `above` (whole lines, each with its line end) is written in front of the view, where it stays: the
// lines of devices that finished.
LiveFrame LiveRedraw(const LiveScreen& screen, const QStringList& lines, const QStringList& shown,
                     const QString& above = {});

// The port list: "COM<n>  path  what the system knows", and its JSON form.
QString PortLine(const PortValue& value, const PortIdentity& identity);
QJsonObject PortJson(const PortValue& value, const PortIdentity& identity);
QJsonObject IdentityJson(const PortIdentity& identity);
