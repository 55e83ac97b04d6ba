#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include "results/ResultRecord.h"

// The forms `history` gives its records in.

// One record as a JSON object: uid, command, started, ended, host, seq, identity, identity_rule,
// usb_serial, vid_pid, usb_port, path, port, file, version_before, version_after, result, verify,
// message, notes, label, attempt, program_version.
QJsonObject RecordJson(const ResultRecord& record);
// The CSV header and one line per record (RFC 4180: fields with a comma, quote or line break quoted;
// a field a spreadsheet would take for a formula begins with an apostrophe).
QString RecordsCsv(const QList<ResultRecord>& records);
// One CSV field: quoted where it must be, and a field a spreadsheet would take for a formula begun
// with an apostrophe.
QString CsvField(QString value);
// A table for a terminal: started, host, device, file, versions, result, message.
QString RecordsTable(const QList<ResultRecord>& records);
// One record as one line for a person, as the station's lines read: "#12 accepted serial A600
// (0403:6001) in USB port 1-1.2 at /dev/ttyUSB0 version=... file=... label=... (message)"; a failure
// says FAILED first. Text from the device is shown escaped.
QString RecordLine(const ResultRecord& record);
