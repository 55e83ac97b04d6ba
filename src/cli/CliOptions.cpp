#include "cli/CliOptions.h"

#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

#include "link/FileChoice.h"
#include "metrics/MetricsAddress.h"
#include "platform/ports/PortNumbers.h"
#include "platform/ports/PortTable.h"
#include "platform/text/ArgumentFault.h"
#include "platform/text/EscapedText.h"

CliOptions ParseCliOptions(const QStringList& arguments) {
    CliOptions o;
    QCommandLineParser parser;
    parser.addOptions({
        {{"h", "help"}, {}},
        {"version", {}},
        {"json", {}},
        {"all", {}},
        {{"y", "yes"}, {}},
        {"latest", {}},
        {"file", {}, "NAME"},
        {"simulate", {}, "N"},
        {"port", {}, "COM<n>=PATH"},
        {"match", {}, "RULE"},
        {"existing", {}},
        {"dry-run", {}},
        {"verify", {}},
        {"verify-timeout", {}, "TIME"},
        {"forget-after", {}, "TIME"},
        {"ports-from", {}, "SOURCE"},
        {{"q", "quiet"}, {}},
        {{"v", "verbose"}, {}},
        {"events", {}},
        {"record", {}, "DIR"},
        {"retries", {}, "N"},
        {"results", {}, "WHERE"},
        {"rerun-cut-off", {}},
        {"since", {}, "TIME"},
        {"until", {}, "TIME"},
        {"identity", {}, "GLOB"},
        {"serial", {}, "GLOB"},
        {"result", {}, "RESULT"},
        {"host", {}, "GLOB"},
        {"csv", {}},
        {"junit", {}},
        {"limit", {}, "N"},
        {"metrics", {}, "HOST:PORT"},
    });
    const ArgumentFault fault = ParseUpToFirstFault(parser, arguments, true);

    // The values given before a faulty argument, in their order; the last --file, --simulate and
    // time count.
    QHash<QString, qsizetype> seen;
    bool verifyTimeoutGiven = false;
    bool retriesGiven = false;
    static const QStringList withValue = {"file",           "simulate",     "port",       "match",   "record",
                                          "verify-timeout", "forget-after", "ports-from", "results", "since",
                                          "until",          "identity",     "serial",     "result",  "host",
                                          "limit",          "retries",      "metrics"};
    bool historyOnly = false; // a filter of the history command was given
    StationChoice read;       // the values of the station's options, copied below
    for (const QString& name : parser.optionNames()) {
        if (!withValue.contains(name)) continue;
        const QString value = parser.values(name).at(seen[name]++);
        if (name == u"results") {
            // Never repeated in a message: a URL may carry a password.
            if (value.isEmpty()) {
                o.error = QStringLiteral("--results needs a file, a postgresql:// URL or none");
                return o;
            }
            o.results = value;
        } else if (name == u"since" || name == u"until" || name == u"identity" || name == u"serial" ||
                   name == u"host") {
            historyOnly = true;
            (name == u"since"      ? o.since
             : name == u"until"    ? o.until
             : name == u"identity" ? o.identity
             : name == u"serial"   ? o.serial
                                   : o.host) = value;
        } else if (name == u"result") {
            historyOnly = true;
            for (const QString& r : value.split(u',', Qt::SkipEmptyParts))
                o.resultNames.append(r.trimmed());
        } else if (name == u"limit") {
            historyOnly = true;
            bool ok = false;
            o.limit = value.toInt(&ok);
            if (!ok || o.limit < 1) {
                o.error =
                    QStringLiteral("--limit needs a number of records, not \"%1\"").arg(EscapedText(value));
                return o;
            }
        } else if (name == u"metrics") {
            if (!ParseMetricsAddress(value, &o.error)) return o;
            o.metrics = value;
        } else if (name == u"record") {
            if (value.isEmpty()) {
                o.error = QStringLiteral("--record needs a folder");
                return o;
            }
            o.recordDir = value;
        } else if (ReadStationOption(name, value, read, &o.error)) {
            // The station's own options, read as the station window reads them (--file also for update).
            if (!o.error.isEmpty()) return o;
            retriesGiven = retriesGiven || name == u"retries";
            verifyTimeoutGiven = verifyTimeoutGiven || name == u"verify-timeout";
        } else if (name == u"simulate") {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1 || n > kMostSimulated) {
                o.error = QStringLiteral("--simulate needs a number of devices from 1 to %1, not \"%2\"")
                              .arg(kMostSimulated)
                              .arg(EscapedText(value));
                return o;
            }
            o.simulate = n;
        } else {
            const auto entry = ParsePortArgument(value);
            if (!entry) {
                o.error = QStringLiteral("--port needs COM<n>=<device path> with n from 1 to 255, not \"%1\"")
                              .arg(EscapedText(value));
                return o;
            }
            for (const auto& [number, path] : o.portEntries)
                if (number == entry->first) {
                    o.error = QStringLiteral("--port %1 is given twice (\"%2\" and \"%3\")")
                                  .arg(PortName(number), EscapedText(path), EscapedText(entry->second));
                    return o;
                }
            o.portEntries.append(*entry);
        }
    }
    o.file = read.file;
    o.match = read.match;
    o.portsFrom = read.portsFrom;
    o.retries = read.retries;
    o.verifyTimeoutMs = read.verifyTimeoutMs;
    o.forgetAfterMs = read.forgetAfterMs;
    if (fault.kind == ArgumentFault::Unknown) {
        o.error = QStringLiteral("unknown option \"%1\"").arg(EscapedText(arguments.at(fault.index)));
        return o;
    }
    if (fault.kind == ArgumentFault::MissingValue) {
        // Only long options take a value.
        o.error = QStringLiteral("option %1 needs a value").arg(EscapedText(arguments.at(fault.index)));
        return o;
    }
    o.help = parser.isSet("help");
    o.version = parser.isSet("version");
    o.json = parser.isSet("json");
    o.all = parser.isSet("all");
    o.yes = parser.isSet("yes");
    o.latest = parser.isSet("latest");
    o.existing = parser.isSet("existing");
    o.dryRun = parser.isSet("dry-run");
    o.verify = parser.isSet("verify");
    o.quiet = parser.isSet("quiet");
    o.verbose = parser.isSet("verbose");
    o.events = parser.isSet("events");
    o.rerunCutOff = parser.isSet("rerun-cut-off");
    o.csv = parser.isSet("csv");
    o.junit = parser.isSet("junit");
    QStringList positional = parser.positionalArguments();
    if (o.help || o.version) return o;

    if (positional.isEmpty()) {
        o.error = QStringLiteral("no command given (ports, dir, update, station or history); see --help");
        return o;
    }
    const QString command = positional.takeFirst();
    if (command == u"ports")
        o.command = CliOptions::Ports;
    else if (command == u"dir")
        o.command = CliOptions::Dir;
    else if (command == u"update")
        o.command = CliOptions::Update;
    else if (command == u"station")
        o.command = CliOptions::Station;
    else if (command == u"history")
        o.command = CliOptions::History;
    else {
        o.error = QStringLiteral("unknown command \"%1\" (ports, dir, update, station or history)")
                      .arg(EscapedText(command));
        return o;
    }
    o.ports = positional;
    o.portsFromInput = o.ports.contains(QStringLiteral("-"));

    const bool station = o.command == CliOptions::Station;
    const bool history = o.command == CliOptions::History;
    if (history) {
        if (!o.ports.isEmpty())
            o.error =
                QStringLiteral("history takes no PORT arguments: name devices with --identity or --serial");
        else if (int(o.json) + int(o.csv) + int(o.junit) > 1)
            o.error = QStringLiteral("--json, --csv and --junit exclude each other");
        else if (o.all || o.yes || o.latest || !o.match.isEmpty() || o.existing || o.dryRun || o.verify ||
                 verifyTimeoutGiven || o.forgetAfterMs || o.portsFrom != u"auto" || o.quiet || o.verbose ||
                 o.events || !o.recordDir.isEmpty() || o.simulate > 0 || !o.portEntries.isEmpty() ||
                 o.rerunCutOff || !o.metrics.isEmpty())
            o.error =
                QStringLiteral("history takes --since, --until, --identity, --serial, --result, --file, "
                               "--host, --limit, --json, --csv or --junit, and --results");
        return o;
    }
    if (!station && !o.metrics.isEmpty()) {
        o.error = QStringLiteral("--metrics belongs to the station command");
    } else if (historyOnly || o.csv || o.junit) {
        o.error = QStringLiteral("--since, --until, --identity, --serial, --result, --host, --limit, "
                                 "--csv and --junit belong to the history command");
    } else if (o.command == CliOptions::Ports && !o.results.isEmpty()) {
        o.error =
            QStringLiteral("ports records nothing: --results belongs to dir, update, station and history");
    } else if (o.rerunCutOff && !station && o.command != CliOptions::Update) {
        o.error = QStringLiteral("--rerun-cut-off belongs to the update and station commands");
    } else if (station && o.dryRun && o.rerunCutOff) {
        o.error = QStringLiteral("--dry-run sends no update: --rerun-cut-off does not go with it");
    } else if ((o.command == CliOptions::Ports || station) && !o.ports.isEmpty()) {
        o.error = QStringLiteral("%1 takes no PORT arguments").arg(command);
    } else if (!station &&
               (o.existing || o.dryRun || o.forgetAfterMs || o.portsFrom != u"auto" || retriesGiven)) {
        o.error =
            QStringLiteral("--existing, --dry-run, --forget-after, --ports-from and --retries belong to "
                           "the station command");
    } else if (!station && o.command != CliOptions::Update && (o.verify || verifyTimeoutGiven)) {
        o.error = QStringLiteral("--verify and --verify-timeout belong to the update and station commands");
    } else if (station && o.dryRun && (o.latest || !o.file.isEmpty() || o.yes || o.verify)) {
        o.error = QStringLiteral(
            "--dry-run only reads the directory: --file, --latest, --yes and --verify do not go with it");
    } else if (station && !o.dryRun && o.latest == !o.file.isEmpty()) {
        o.error = QStringLiteral("station needs --file NAME, --latest or --dry-run");
    } else if (station && o.simulate > 0) {
        o.error = QStringLiteral("the station takes the ports that are plugged in, not --simulate");
    } else if (station && !o.portEntries.isEmpty()) {
        o.error = QStringLiteral("the station takes the ports that are plugged in, not --port");
    } else if (station && o.quiet) {
        o.error =
            QStringLiteral("--quiet belongs to the dir and update commands: the station's lines come as "
                           "its devices finish");
    } else if (!station && o.command != CliOptions::Update && (o.latest || !o.file.isEmpty() || o.yes)) {
        o.error = QStringLiteral("--file, --latest and --yes belong to the update and station commands");
    } else if (o.command == CliOptions::Ports &&
               (o.all || o.quiet || o.verbose || o.events || !o.recordDir.isEmpty())) {
        o.error =
            QStringLiteral("--all, --quiet, --verbose, --events and --record belong to the dir and update "
                           "commands");
    } else if (o.quiet && o.verbose) {
        o.error = QStringLiteral("--quiet and --verbose exclude each other");
    } else if (o.events && (!o.json || o.quiet)) {
        o.error = QStringLiteral("--events adds progress lines to --json, and not with --quiet");
    } else if (o.command == CliOptions::Update && o.latest == !o.file.isEmpty()) {
        o.error = QStringLiteral("update needs either --file NAME or --latest");
    } else if (const QString nameFault = o.file.isEmpty() ? QString() : UpdateFileNameFault(o.file, o.all);
               !nameFault.isEmpty()) {
        o.error = nameFault; // a name no device can list fails here, before any port is opened
    } else if ((o.command == CliOptions::Dir || o.command == CliOptions::Update) && o.ports.isEmpty() &&
               o.simulate == 0 && o.match.isEmpty()) {
        o.error = QStringLiteral(
            "no PORT given (COM<n>, a device path, - for standard input, --match RULE or --simulate N)");
    } else if (o.command == CliOptions::Update && o.portsFromInput && !o.yes) {
        o.error = QStringLiteral("PORT - reads the ports from standard input, so the update cannot ask for "
                                 "confirmation there: add --yes");
    } else {
        for (qsizetype i = 0; i < o.ports.size(); ++i)
            if (o.ports.indexOf(o.ports[i], i + 1) > 0) {
                o.error = QStringLiteral("port \"%1\" is given twice").arg(EscapedText(o.ports[i]));
                break;
            }
    }
    return o;
}

QString CliUsage(const QString& programName) {
    return QStringLiteral(
               "Usage:\n"
               "  %1 ports [--json]\n"
               "  %1 dir [--all] [--json [--events]] [--quiet | --verbose] [--record DIR] PORT...\n"
               "  %1 update (--file NAME | --latest) [--all] [--yes] [--json [--events]]\n"
               "           [--quiet | --verbose] [--record DIR] [--verify] [--rerun-cut-off] PORT...\n"
               "  %1 station (--file NAME | --latest | --dry-run) [--yes] [--json [--events]]\n"
               "           [--verbose] [--record DIR] [--match RULE]... [--existing]\n"
               "           [--ports-from udev|dir|dir:PATH] [--forget-after T]\n"
               "           [--verify [--verify-timeout T]] [--retries N] [--rerun-cut-off]\n"
               "           [--metrics HOST:PORT]\n"
               "  %1 history [--since T] [--until T] [--identity GLOB] [--serial GLOB]\n"
               "           [--result R]... [--file GLOB] [--host GLOB] [--limit N]\n"
               "           [--json | --csv | --junit]\n"
               "  with dir, update, station and history: [--results FILE|postgresql://...|none]\n"
               "\n"
               "Reads or updates Tessaro devices on serial ports, all at once, with no window.\n"
               "\n"
               "Commands:\n"
               "  ports            list the serial ports as the window's search does, with what the\n"
               "                   system knows of each (USB manufacturer, product, serial number,\n"
               "                   VID:PID, /dev/serial/by-id name)\n"
               "  dir              read each device's version and its update files not below\n"
               "                   1808C   .KRV (every update file with --all)\n"
               "  update           read the directory, then update each device to the named file or\n"
               "                   to the latest one it lists\n"
               "  station          run unattended: every matching device plugged in is read and\n"
               "                   updated on its own, one line per device as it finishes; a device\n"
               "                   updated before is not updated again (already-updated). It is known\n"
               "                   by its USB serial number, else its USB port, else its path. Stop\n"
               "                   it with Ctrl-C, SIGTERM or SIGHUP\n"
               "  history          the records of earlier runs: when, where, which device, which\n"
               "                   file, the versions and the result; as a table, --json or --csv\n"
               "\n"
               "PORT is COM<n> from the port list or a device path; - reads the ports from standard\n"
               "input, one per line (blank lines and lines starting with # are skipped); --match\n"
               "chooses ports too.\n"
               "\n"
               "Options:\n"
               "  --file NAME          the update file: its base name (1808D), with its extension\n"
               "                       (1808D.KRV) or its 12-character name field (\"1808D   .KRV\");\n"
               "                       a name no device can list is a usage error, a device that\n"
               "                       does not list it fails as not-listed\n"
               "  --latest             the latest update file the device lists\n"
               "  --all                accept every .KRV file, not only those not below 1808C\n"
               "  --yes                do not ask for confirmation (without it the update asks once,\n"
               "                       on a terminal, and refuses to run without one)\n"
               "  --match RULE         take the ports the rule names (repeatable; any rule): VID:PID\n"
               "                       (0403:6001, 0403:*), serial=GLOB, usb-port=GLOB (1-1.*),\n"
               "                       name=GLOB (ttyUSB*) or a path glob (/dev/serial/by-id/usb-FTDI*);\n"
               "                       terms joined by \",\" must all hold. The station's default:\n"
               "                       name=ttyUSB* and name=ttyACM*, never a built-in ttyS port\n"
               "  --dry-run            station: only read each device's directory\n"
               "  --existing           station: also take the ports present at start\n"
               "  --verify             update, station: after an accepted update, wait for the\n"
               "                       device to answer again (same identity, any port) and read\n"
               "                       its version; the others go on meanwhile\n"
               "  --verify-timeout T   how long to wait for that (default 120s; 90s, 5m, ...)\n"
               "  --forget-after T     station: forget an updated device after T (default: never)\n"
               "  --retries N          station: try a device again up to N times (0 to 9, default 0)\n"
               "                       when it failed before the update command was sent (cannot\n"
               "                       open, no answer to VR or SD DIR, card busy); never after it\n"
               "  --ports-from SOURCE  station: auto (udev when its daemon runs, else /dev), udev,\n"
               "                       dir (the folder /dev) or dir:PATH (links to devices in PATH)\n"
               "  --json               one JSON object per device and line on standard output, each\n"
               "                       as soon as its device is finished\n"
               "  --events             with --json: also one JSON line per command sent and per\n"
               "                       answer received, as it happens (\"event\": \"sent\"/\"answer\")\n"
               "  -q, --quiet          only the final table or JSON: no live view, no line per device\n"
               "                       as it finishes\n"
               "  -v, --verbose        every command and answer as it happens, on standard error\n"
               "                       (no live view)\n"
               "  --record DIR         write each device's traffic to a file of its own in DIR, named\n"
               "                       by its USB serial number or else its port path, as the\n"
               "                       window's --record writes it\n"
               "  --results WHERE      where every result is recorded (written before it is shown):\n"
               "                       a file (SQLite), postgresql://user@host/db (a fleet's server;\n"
               "                       the local file is written first and forwards to it) or none.\n"
               "                       Default: $STATE_DIRECTORY/results.sqlite under systemd, else\n"
               "                       $XDG_STATE_HOME/tessaro-update/results.sqlite (~/.local/state).\n"
               "                       A password goes in ~/.pgpass or PGPASSFILE, never in the URL\n"
               "  --rerun-cut-off      update, station: also update a device whose last attempt was\n"
               "                       cut off as its update command went out (otherwise it is held)\n"
               "  --metrics HOST:PORT  station: serve its counts for Prometheus at\n"
               "                       http://HOST:PORT/metrics (results by result and file, runs,\n"
               "                       devices in progress, the last result's time, the store, the\n"
               "                       spool). A bare PORT is loopback (127.0.0.1); other machines see\n"
               "                       it only on an address named (0.0.0.0:9464). Port 0: any free\n"
               "                       port, said at the start. The manual page lists the metrics\n"
               "  --since T, --until T history: from / before a time: 2026-03-04, 2026-03-04 05:06 (local\n"
               "                       time), ISO 8601 with offset, today, yesterday, or 8h, 2d ago\n"
               "  --identity GLOB      history: the device's identity, path, USB port or label\n"
               "  --serial GLOB        history: the USB serial number\n"
               "  --result R           history: these results (repeatable, or a,b)\n"
               "  --host GLOB          history: the machine that ran it\n"
               "  --limit N            history: only the newest N records\n"
               "  --csv                history: comma-separated values with a header line\n"
               "  --junit              history: JUnit XML for CI servers and test-report tools: a\n"
               "                       test suite per station and file, a test case per attempt\n"
               "                       named by its unit (label, USB serial, USB port, path); a\n"
               "                       failure for a failed one, skipped where nothing was decided\n"
               "                       (already-updated, held, listed, interrupted, cut-off)\n"
               "  --port COM<n>=PATH   list a port by hand (repeatable, each number once)\n"
               "  --simulate N         start N simulated devices and run on them too (1 to 1000;\n"
               "                       those past the free port numbers have none)\n"
               "  --help, --version\n"
               "\n"
               "Exit status (with several devices the most serious wins):\n"
               "  0    every device succeeded (listed, or accepted the update)\n"
               "  1    nothing was run (confirmation declined, no port found, simulated device\n"
               "       could not start)\n"
               "  2    usage error\n"
               "  3    refused: the device refused the update\n"
               "  4    not-listed: the file is not in the device's list\n"
               "  5    no-card or card-busy\n"
               "  6    no-answer\n"
               "  7    lost: the device went away during the run\n"
               "  8    cannot-open: the port could not be opened\n"
               "  9    the results could not be written to standard output (outranks the rest)\n"
               "  10   not-back: accepted the update, then did not answer again in time (--verify)\n"
               "  11   held: the device's last attempt was cut off as its update command went out\n"
               "  12   a result could not be recorded in the results store (its line says so)\n"
               "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP): the devices left unfinished are\n"
               "       reported\n"
               "The station ends with 0 when stopped with no device unfinished, else 130.\n")
        .arg(programName);
}
