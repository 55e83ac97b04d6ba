/*
 * Reads the station window's command line into one StationWindowOptions and holds the text of its
 * help. Parsing goes in stages: the options with a value in the order they were given, then a
 * fault of the command line itself, then the plain switches, and last the rules about which
 * options go together. The first stage that finds something wrong fills o.error and ends the
 * parsing, so the caller has to look at error before using the rest. Files and addresses are taken
 * as text here; nothing is opened or served.
 */
#include "stationwindow/StationOptions.h"

#include <QCommandLineParser>
#include <QHash>

#include "link/FileChoice.h"
#include "metrics/MetricsAddress.h"
#include "platform/ports/PortMatch.h"
#include "platform/text/ArgumentFault.h"
#include "results/RecordOrigin.h"
#include "results/StoreLocation.h"
#include "startup/OptionFault.h"
#include "widgets/QtOptions.h"

// The result is complete only when its error is empty: an early return leaves the later fields at
// their defaults.
StationWindowOptions ParseStationWindowOptions(const QStringList& arguments) {
    StationWindowOptions o;
    // An alias into o, so what is read into c is returned with it.
    StationChoice& c = o.choice;
    QCommandLineParser parser;
    // Makes -file mean the same as --file, instead of a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An entry with a third part takes a value, the others are switches. The descriptions are
    // empty because the help comes from StationWindowUsage(); a new option has to be described
    // there as well, and one with a value also has to be listed in withValue below.
    parser.addOptions({
        {{"h", "help"}, {}},
        {"help-all", {}},
        {"version", {}},
        {"file", {}, "NAME"},
        {"latest", {}},
        {"all", {}},
        {"dry-run", {}},
        {"verify", {}},
        {"verify-timeout", {}, "TIME"},
        {"match", {}, "RULE"},
        {"ports-from", {}, "SOURCE"},
        {"existing", {}},
        {"forget-after", {}, "TIME"},
        {"retries", {}, "N"},
        {"unit-by", {}, "RULE"},
        {"rerun-cut-off", {}},
        {"results", {}, "WHERE"},
        {"station", {}, "NAME"},
        {"slots", {}, "FILE"},
        {"kiosk", {}},
        {"metrics", {}, "HOST:PORT"},
    });
    // Has to come before the parsing, or Qt's own options would be unknown to the parser.
    AddQtOptions(parser);
    // The fault is only kept here and reported after the loop, so a bad value among the options
    // that were read is reported before it.
    const ArgumentFault fault = ParseUpToFirstFault(parser, arguments, false);

    // How many times each name has come up so far. optionNames() repeats a name for each time it
    // was given, and values() lists all its values in order, so the count picks the matching one:
    // for "--match A --match B" the first round reads A at 0 and the second B at 1.
    QHash<QString, qsizetype> seen;
    static const QStringList withValue = {"file",    "verify-timeout", "match",  "ports-from",
                                          "retries", "forget-after",   "slots",  "results",
                                          "metrics", "station",        "unit-by"};
    for (const QString& name : parser.optionNames()) {
        // Switches have no values, so at() would be out of range for them; they are read with
        // isSet() after the loop. Qt's options are passed over here too.
        if (!withValue.contains(name)) continue;
        const QString value = parser.values(name).at(seen[name]++);
        // True means that the name was one of the station's shared options, even when its value
        // was bad, so error has to be looked at separately. False leaves the name to the window's
        // own options below.
        if (ReadStationOption(name, value, c, &o.error)) {
            if (!o.error.isEmpty()) return o;
            // Remembered apart from the time itself, for the check further down that --verify was
            // given as well.
            if (name == u"verify-timeout") o.verifyTimeoutGiven = true;
        } else if (name == u"results") {
            // Never repeated in a message: a URL may carry a password.
            ResultsChoice where;
            QString why;
            // The parsed place serves only as a check and is dropped; what is kept is the text as
            // it was given. An empty value gets its own message and is not parsed at all.
            if (value.isEmpty() || !ParseResultsChoice(value, &where, &why)) {
                o.error = value.isEmpty()
                              ? QStringLiteral("--results needs a file, a postgresql:// URL or none")
                              : why;
                return o;
            }
            o.results = value;
        } else if (name == u"station") {
            // An empty fault means that the name can be used. When the option is repeated, the
            // last name stays, as each round overwrites the one before.
            o.error = StationNameFault(value);
            if (!o.error.isEmpty()) return o;
            o.station = value;
        } else if (name == u"metrics") {
            // Checked now so that a bad address ends the start with a message; the text itself is
            // what is kept.
            if (!ParseMetricsAddress(value, &o.error)) return o;
            o.metrics = value;
        } else if (name == u"slots") {
            // Only a missing name is caught here; whether the file can be read shows when it is
            // opened.
            if (value.isEmpty()) {
                o.error = QStringLiteral("--slots needs a file name");
                return o;
            }
            o.slotsFile = value;
        }
    }
    // Comes before the switches are read, so a fault beside --help returns the fault, with help
    // still false.
    o.error = ArgumentFaultText(fault, arguments, FaultHint::SeeHelp);
    if (!o.error.isEmpty()) return o;
    // Also true for -h, since both names belong to one option.
    o.help = parser.isSet("help");
    o.helpAll = parser.isSet("help-all");
    o.version = parser.isSet("version");
    o.kiosk = parser.isSet("kiosk");
    c.latest = parser.isSet("latest");
    c.all = parser.isSet("all");
    c.dryRun = parser.isSet("dry-run");
    c.verify = parser.isSet("verify");
    c.existing = parser.isSet("existing");
    o.rerunCutOff = parser.isSet("rerun-cut-off");
    // Asking for help or the version skips the rules below: "--help --file 1808D --latest" returns
    // without an error.
    if (o.help || o.helpAll || o.version) return o;
    // One message at most comes out of this chain, that of the first rule broken: "--dry-run
    // --latest --verify-timeout 90s" is told about --dry-run, not about the missing --verify. The
    // file name comes last and can be checked only now, since the check needs to know whether
    // --all was given, which is read after the loop.
    if (c.latest && !c.file.isEmpty())
        o.error = QStringLiteral("--file and --latest exclude each other");
    else if (c.dryRun && (c.latest || !c.file.isEmpty() || c.verify))
        o.error = QStringLiteral(
            "--dry-run only reads the directory: --file, --latest and --verify do not go with it");
    else if (c.dryRun && o.rerunCutOff)
        o.error = QStringLiteral("--dry-run sends no update: --rerun-cut-off does not go with it");
    else if (o.verifyTimeoutGiven && !c.verify)
        o.error = QStringLiteral("--verify-timeout goes with --verify");
    else if (!c.file.isEmpty())
        o.error = UpdateFileNameFault(c.file, c.all);
    // The rules are parsed here only to find a bad one, and the matcher is dropped. Asking for an
    // empty error first keeps an earlier message from being overwritten.
    if (o.error.isEmpty()) {
        QString why;
        if (!PortMatcher::Parse(c.match, &why)) o.error = why;
    }
    return o;
}

// The whole help text, written by hand: the parser knows the options' names but not their meaning,
// so defaults and ranges named here have to be kept in step with the code that reads them. %1 is
// the one place filled in, by the program's name; a literal per cent sign followed by a digit
// would be taken for another.
QString StationWindowUsage(const QString& programName) {
    return QStringLiteral(
               "Usage: %1 [--file NAME | --latest | --dry-run] [--verify [--verify-timeout T]]\n"
               "       [--match RULE]... [--ports-from udev|dir|dir:PATH] [--retries N]\n"
               "       [--rerun-cut-off] [--unit-by serial|label|place] [--results WHERE]\n"
               "       [--station NAME] [--slots FILE] [--kiosk] [--metrics HOST:PORT] [Qt options]\n"
               "\n"
               "The update station in a window: every matching device plugged in is read and\n"
               "updated on its own, each on a tile of its slot (PASS, FAIL and why, the step it is\n"
               "at), with this shift's tally and the last results below. The run's settings are\n"
               "chosen at the top, then started (after a confirmation) and locked.\n"
               "\n"
               "  --file NAME          the update file: its base name (1808D), with its extension\n"
               "                       (1808D.KRV) or its 12-character name field\n"
               "  --latest             the latest update file each device lists\n"
               "  --all                accept every .KRV file, not only those not below 1808C\n"
               "  --dry-run            only read each device's directory\n"
               "  --verify             after an accepted update, wait for the device to answer again\n"
               "                       and read its version\n"
               "  --verify-timeout T   how long to wait for that (default 120s; 90s, 5m, ...)\n"
               "  --match RULE         take the ports the rule names (repeatable; any rule), as\n"
               "                       tessaro-update station takes them: VID:PID, serial=GLOB,\n"
               "                       usb-port=GLOB, name=GLOB or a path glob\n"
               "  --ports-from SOURCE  auto (udev when its daemon runs, else /dev), udev, dir (the\n"
               "                       folder /dev) or dir:PATH (links to devices in PATH)\n"
               "  --existing           also take the ports present when the station starts\n"
               "  --forget-after T     forget an updated device after T (default: never)\n"
               "  --retries N          try a device again up to N times (0 to 9) when it failed\n"
               "                       before the update command was sent; never after it\n"
               "  --unit-by RULE       what names a unit, so that it is not updated twice: serial\n"
               "                       (default): its USB serial number where it has one, else\n"
               "                       nothing: a device known only by its USB port or path is a\n"
               "                       new unit at every plug (a pull and re-plug runs it again).\n"
               "                       The number may be the adapter's (a cable moved from unit to\n"
               "                       unit); with --verify, a device that answers another version\n"
               "                       than the unit left with is run again. label: the label\n"
               "                       scanned for it: a device waits on its tile (SCAN LABEL) and\n"
               "                       is sent nothing until then; a scan for a slot whose device\n"
               "                       stays plugged starts a run there. place: every plug is run\n"
               "  --rerun-cut-off      also update a device whose last attempt was cut off as its\n"
               "                       update command went out (otherwise it is held); the window's\n"
               "                       \"Run held devices\" is this choice\n"
               "  --results WHERE      where every result is recorded, as tessaro-update records it:\n"
               "                       a file (SQLite), postgresql://user@host/db or none (default:\n"
               "                       $XDG_STATE_HOME/tessaro-update/results.sqlite); the tally and\n"
               "                       the last results are this shift's records there\n"
               "  --slots FILE         the slots: one line each, a USB port and a name\n"
               "                       (\"1-1.2 Slot 3\"); remembered for the next start\n"
               "  --kiosk              full screen\n"
               "  --station NAME       the station's name in every record (default: the host name);\n"
               "                       two stations on one machine each take their own\n"
               "  --metrics HOST:PORT  serve the station's counts for Prometheus at\n"
               "                       http://HOST:PORT/metrics, as tessaro-update station serves\n"
               "                       them; a bare PORT is loopback, other machines see it only on\n"
               "                       an address named (0.0.0.0:9464)\n"
               "  -h, --help           show this text\n"
               "  --help-all           show this text and the options Qt takes\n"
               "  --version            show the version\n"
               "\n"
               "Keys: Tab moves between the settings, the label box and the tiles; Return on a tile\n"
               "shows its device's traffic and record. A barcode scanner types into the label box:\n"
               "its Return binds the label to the next device plugged in (or to the slot chosen).\n"
               "SIGTERM, SIGINT and SIGHUP stop the station and close the window.\n")
        .arg(programName);
}
