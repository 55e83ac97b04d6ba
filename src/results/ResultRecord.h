#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/text/WallTime.h"
#include "results/RecordOrigin.h"

struct DeviceReport;

// One attempt at one device, as the store keeps it: one row. `uid` keys it everywhere (the local file
// and the fleet's server), so writing it again never makes a second row.
struct ResultRecord {
    QString uid;
    QString command; // "dir", "update", "station" (or the station window's name)
    QDateTime started;
    QDateTime ended;       // not valid while the attempt is open
    QString host;          // the machine that wrote it
    QString station;       // the station's name (--station; its host name unless named)
    QString runId;         // the program run that wrote it: unique, so a line is station + run + seq
    qint64 stationSeq = 0; // the station's line number in its run; 0: no line of a station
    QString identity;      // "serial:0403:6001:A600XYZ", "usb-port:1-1.2", "path:/dev/ttyUSB0"
    QString identityRule;  // "serial number", "USB port", "path"
    QString usbSerial;
    QString vidPid;
    QString usbPort;
    QString path;
    int portNo = 0;
    QString file;
    QString versionBefore;
    QString versionAfter;
    QString result; // a result name ("accepted", ...); "cut-off" for an attempt found open; empty while open
    QString verify; // "back", "not-back", "not-checked"; empty when not asked
    QString message;
    QStringList notes;
    QString label;
    int attempt = 1;
    // The attempt failed before its update command and the station tried the device again: the
    // device's verdict is a later attempt's row, not this one.
    bool triedAgain = false;
    bool simulated = false; // a simulated device's: never forwarded to a fleet's server
    QString programVersion;
};

// The record of a device run of `dir` or `update` (or of a session just before its update command).
ResultRecord RecordOf(const DeviceReport& report, const QString& command, const RecordOrigin& origin);
// What the run that writes a record gives it: the host, the station, the run and the program's version.
void FillFromOrigin(ResultRecord& record, const RecordOrigin& origin);
// What a device's report gives every record of it: its key and times, its identity as the system
// knows it, its path and number, the file, the version, the message, notes, label and attempt.
void FillFromReport(ResultRecord& record, const DeviceReport& report);
