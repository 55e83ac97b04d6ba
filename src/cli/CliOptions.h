#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "station/StationChoice.h" // the station's choices, durations and retries, read as the window reads them

// The command line of tessaro-update:
//   tessaro-update ports [--json]
//   tessaro-update dir [--all] [--json [--events]] [--quiet | --verbose] [--record DIR] PORT...
//   tessaro-update update (--file NAME | --latest) [--all] [--yes] [--json [--events]]
//                  [--quiet | --verbose] [--record DIR] [--verify] [--rerun-cut-off] PORT...
//   tessaro-update station (--file NAME | --latest | --dry-run) [--yes] [--json [--events]]
//                  [--verbose] [--record DIR] [--match RULE]... [--existing]
//                  [--ports-from udev|dir|dir:PATH] [--forget-after T]
//                  [--verify [--verify-timeout T]] [--retries N] [--rerun-cut-off] [--metrics HOST:PORT]
//   tessaro-update history [--since T] [--until T] [--identity GLOB] [--serial GLOB] [--result R]...
//                  [--file GLOB] [--host GLOB] [--limit N] [--json | --csv | --junit]
//   tessaro-update report (yield [--by hour|day|station|file] | failures [--by station|file]
//                  | units [--failed]) [--since T] [--until T] [--identity GLOB] [--serial GLOB]
//                  [--file GLOB] [--host GLOB] [--json | --csv]
// and for every command but ports "--results PATH|postgresql://...|none", for dir, update and station
// "--station NAME",
// with PORT a "COM<n>" of the port list, a device path or "-" (the ports one per line on standard
// input), and anywhere "--port COM<n>=<path>"
// (repeatable), "--simulate N", "--help" (after a command, that command's own), "--version". Options may
// stand before or after the command and take their value after a blank or "="; after "--" every argument is a
// PORT. Read with Qt's parser; a wrong command line gives one line naming the first wrong argument.
struct CliOptions {
    enum Command { None, Ports, Dir, Update, Station, History, Report };
    Command command = None;
    QStringList ports; // the PORT arguments, in order
    QList<std::pair<int, QString>> portEntries;
    int simulate = 0;
    bool all = false;
    bool json = false;
    bool yes = false;
    bool latest = false;
    QString file;
    QStringList match;                   // --match rules (repeatable)
    bool existing = false;               // station: take the ports present at start
    bool dryRun = false;                 // station: Get DIR only
    bool verify = false;                 // update, station: read the version again after an accepted update
    double verifyTimeoutMs = 120000;     // --verify-timeout
    std::optional<double> forgetAfterMs; // --forget-after
    QString portsFrom = QStringLiteral("auto"); // --ports-from: auto, udev, dir, dir:PATH
    int retries = 0; // station: tries again after a failure before the update command
    QString unitBy = QStringLiteral("serial"); // station: what names a unit (serial, label, place)
    bool quiet = false;                        // only the final table or JSON
    bool verbose = false;                      // every command and answer as it happens, on standard error
    bool events = false;                       // JSON progress events per command and answer
    QString recordDir;                         // one traffic record per device in this folder
    bool portsFromInput = false;               // a PORT "-": the ports come from standard input
    // Where the results go (dir, update, station) or come from (history): empty for the default store,
    // "none", a file, or a postgresql:// URL.
    QString results;
    QString station;          // dir, update, station: the station's name in the records (empty: the host's)
    bool rerunCutOff = false; // update, station: run a device whose last attempt was cut off
    QString metrics;          // station: HOST:PORT (or PORT) to serve the metrics at (checked); empty: none
    // history: which records, and as what
    QString since, until;    // as typed; read by the history command
    QString identity;        // glob
    QString serial;          // glob
    QStringList resultNames; // --result (repeatable, or joined by commas)
    QString host;            // glob
    bool csv = false;
    bool junit = false; // JUnit XML
    int limit = 0;
    // report: which (yield, failures, units), split how (hour, day, station, file; empty: not), and
    // whether only the units that never passed
    QString reportKind;
    QString by;
    bool failedOnly = false;
    bool help = false; // with a command: that command's help (`command` is set, nothing else is checked)
    bool version = false;
    QString error; // one line; set when the command line is wrong
};

// The most simulated devices one run starts: each takes a pseudo-terminal and a few threads.
inline constexpr int kMostSimulated = 1000;

CliOptions ParseCliOptions(const QStringList& arguments);
// The whole usage, or with a command one command's own: its usage, what it does, the options it takes
// and the exit statuses.
QString CliUsage(const QString& programName, CliOptions::Command command = CliOptions::None);
