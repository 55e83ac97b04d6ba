#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a front end of the station (the command line, the window) lets its operator choose, and the
// station's setup made of it: both read the same words the same way.
struct StationChoice {
    QStringList match;                          // --match rules; none: the station's default
    QString portsFrom = QStringLiteral("auto"); // auto, udev, dir, dir:PATH
    QString file;                               // the update file, or
    bool latest = false;                        // the latest the device lists
    bool all = false;                           // every .KRV file, not only those not below 1808C
    bool dryRun = false;                        // only read each directory
    bool verify = false;
    double verifyTimeoutMs = 120000;
    std::optional<double> forgetAfterMs;
    bool existing = false;
    int retries = 0;
    QString unitBy = QStringLiteral("serial"); // what names a unit: serial, label, place
};

// The most tries again the station makes for one device.
inline constexpr int kMostRetries = 9;

// Reads the value of one of the station's options (file, match, ports-from, retries, verify-timeout,
// forget-after, unit-by; named without "--") into `choice`, as every front end reads it: false when `name` is
// none of them; `error` says what is wrong with the value, and is empty when it was read.
bool ReadStationOption(const QString& name, const QString& value, StationChoice& choice, QString* error);

// What is wrong with a choice to start the station with, in one line; empty when nothing is.
QString StationChoiceFault(const StationChoice& choice);

// "0" to "9" -> the number of tries again; none for anything else.
std::optional<int> ParseRetries(const QString& text);
// "90", "90s", "15m", "8h", "2d" -> milliseconds; none for anything else (or zero).
std::optional<double> ParseDuration(const QString& text);
