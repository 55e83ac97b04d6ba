#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "cli/DeviceSession.h"
#include "cli/Output.h"
#include "platform/ports/DeviceEvents.h"

class CaughtSignals;
class PortBinding;

// What `tessaro-update station` is asked to do.
struct StationOptions {
    QStringList match;      // --match rules; the default rule when empty
    bool existing = false;  // take the ports present at start
    SessionRequest request; // what each device gets: Get DIR, then the update unless a dry run
    bool json = false;      // one JSON object per finished device
    bool verify = false;    // read the version again after an accepted update
    double verifyTimeoutMs = 120000;
    std::optional<double> forgetAfterMs; // an updated device is remembered for the station's life when none
    DeviceEventChoice portsFrom;
    QString sysfsTtyRoot = QStringLiteral("/sys/class/tty");
    QString devRoot = QStringLiteral("/dev");
};

// "90", "90s", "15m", "8h", "2d" -> milliseconds; none for anything else (or zero).
std::optional<double> ParseDuration(const QString& text);

// Runs the station until a stop signal is caught: watches for ports, runs every matching device as it
// is plugged in, prints each device's line as it finishes, then stops every session and names the
// unfinished devices. `error` prints one line on standard error. Of the signals `caught` hands on,
// SIGWINCH redraws its live view for the terminal's new size (`screen`); any other stops the station. Returns
// the exit status: 0, or 130 when devices were left unfinished, 1 when the station could not start,
// kExitUsage when the port events named cannot be had here (udev without its daemon), kExitOutput when
// its lines could not be written.
int RunStation(const StationOptions& options, PortBinding& ports, CaughtSignals& caught,
               const std::function<void(const QString&)>& error, const std::function<LiveScreen()>& screen);
