#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ports/PortIdentity.h"
#include "platform/text/LogRecord.h"
#include "sessions/DeviceReport.h"

// The file name of a device's traffic record in the folder of --record: its USB serial number
// ("usb-A600XYZ.log") when it has one, else its device path ("dev_ttyUSB0.log"), each with every
// character other than letters, digits, ".", "-" and "_" as "_" and no leading dot, so that a name
// from a device can never leave the folder or hide in it.
QString RecordFileName(const QString& path, const PortIdentity& identity);

// One traffic record per device, in the order of the devices, in the window's record format: each
// line sent and received with its time to the millisecond and its direction. Two devices with one
// name (USB adapters with the same serial number) get their port number added to the second one.
class DeviceRecords {
public:
    using Device = SessionDevice;

    // Creates the folder when missing and opens (appends to) every device's file. False, with a
    // one-line reason, when the folder or a file cannot be made; then nothing is open.
    bool Open(const QString& folder, const QList<Device>& devices, QString* error);

    // The station's way, for devices that come and go: the folder is made (or found) at start, each
    // device's file opened as its session starts and closed once it ended. A file another running
    // device has open gets that one's port number added. False, with a one-line reason, when the
    // folder cannot be made.
    bool Prepare(const QString& folder, QString* error);
    // The record of the device whose session `key` starts now; null, with the reason, when its file
    // cannot be opened.
    LogRecord* OpenFor(int key, const Device& device, QString* error);
    void Close(int key);

    // Called once per file that stops taking lines (a full disk), with a one-line message, on the
    // thread that wrote the line; the other files go on.
    void SetFailureHandler(const std::function<void(const QString& message)>& handler);

    // The record of the i-th device; null when no folder was given. Each is written by one thread
    // only: that of its device's session.
    LogRecord* Record(qsizetype i) const;
    QStringList FilePaths() const { return paths_; }

private:
    std::unique_ptr<LogRecord> OpenFile(const QString& name, const Device& device, QString* error) const;

    QString folder_;
    std::function<void(const QString& message)> onFailure_;
    std::vector<std::unique_ptr<LogRecord>> records_;
    QStringList paths_;
    struct Kept {
        QString name;
        std::unique_ptr<LogRecord> record;
    };
    std::map<int, Kept> byKey_; // the station's, by the key of the session
};
