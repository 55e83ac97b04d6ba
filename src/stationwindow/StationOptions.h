#pragma once

#include <QString>

#include "station/StationChoice.h"

// The station window's command line:
//   tessaro-station [--file NAME | --latest | --dry-run] [--verify [--verify-timeout T]] [--all]
//                   [--match RULE]... [--ports-from udev|dir|dir:PATH] [--existing] [--forget-after T]
//                   [--retries N] [--rerun-cut-off] [--results WHERE] [--station NAME] [--slots FILE]
//                   [--kiosk]
//                   [--metrics HOST:PORT]
//                   [Qt options]
// with "--help", "--help-all" and "--version". The run's choices read as `tessaro-update station`
// reads them; here they only fill the window's settings, which the operator starts (and so locks).
// A wrong command line gives one line naming the first wrong argument.
struct StationWindowOptions {
    StationChoice choice;
    bool verifyTimeoutGiven = false;
    bool rerunCutOff = false; // run a device whose last attempt was cut off (the window's choice too)
    QString results;          // --results: where the results go (empty: the default store)
    QString station;          // --station: the station's name in the records (empty: the host's)
    QString slotsFile;        // --slots FILE: the slots, by USB port and name
    QString metrics;          // --metrics HOST:PORT (or PORT): where the metrics are served (checked)
    bool kiosk = false;       // full screen
    bool help = false;
    bool helpAll = false;
    bool version = false;
    QString error;
};

StationWindowOptions ParseStationWindowOptions(const QStringList& arguments);
QString StationWindowUsage(const QString& programName);
