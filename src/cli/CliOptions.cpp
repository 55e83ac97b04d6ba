/*
 * Turns the command line into a CliOptions and builds the usage text, with the same tables behind
 * both. kOptions says which commands take an option, how its value is read and how a misplaced one
 * is told; kCommands holds each command's word, usage and checks. ParseCliOptions reads the option
 * values first, then finds the command, then lets CommandLineFault check the two against each
 * other. The first fault found ends the work and is left as text in the error field. CliUsage
 * picks usage lines and option entries by the same command sets, so a change to a row reaches both
 * the checks and the help.
 */
#include "cli/CliOptions.h"

#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

#include "link/FileChoice.h"
#include "metrics/MetricsAddress.h"
#include "platform/ports/PortNumbers.h"
#include "platform/ports/PortTable.h"
#include "platform/text/ArgumentFault.h"
#include "platform/text/EscapedText.h"
#include "results/RecordOrigin.h"
#include "startup/OptionFault.h"

namespace {

// A set of commands, one bit each.
using Commands = unsigned;
// Makes one bit of the enum value, so that sets are joined with | and tested with &: a command of
// value 3 gives 1 << 3 = 8. The value must stay below the number of bits in unsigned.
constexpr Commands Bit(CliOptions::Command command) {
    return 1u << command;
}
constexpr Commands kPorts = Bit(CliOptions::Ports), kDir = Bit(CliOptions::Dir),
                   kUpdate = Bit(CliOptions::Update), kStation = Bit(CliOptions::Station),
                   kHistory = Bit(CliOptions::History), kReport = Bit(CliOptions::Report);
// A new command must be added here too, or its own help would leave out the entries of options
// marked kEvery, such as --json.
constexpr Commands kEvery = kPorts | kDir | kUpdate | kStation | kHistory | kReport;
// The commands that read the store, with its filters.
constexpr Commands kReading = kHistory | kReport;

// The options as they are read, with the station's choices read as the station window reads them.
struct Reading {
    // Refers to the object that ParseCliOptions returns, so what a reader stores lands there at
    // once. The station's choices are gathered apart and copied over after the last value is read.
    CliOptions& o;
    StationChoice station;
};

// Reads an option's value (`name` without dashes); `error` is set when the value is wrong.
using Apply = void (*)(Reading& r, const QString& name, const QString& value, QString* error);

// How an option given to a command it does not belong to is told. The options that share a line are
// named together: "--verify and --verify-timeout belong to the update and station commands".
struct BelongsLine {
    // Only words the message: whether a command takes an option is decided by the set in its
    // OptionRow. It is 0 where `whole` is set, because BelongsText then returns that text and does
    // not look at this set.
    Commands named;              // the commands the line names
    const char* whole = nullptr; // or the line as it stands, "%1" the option
    bool early = false;          // told before the command's first checks, not after them
};
constexpr BelongsLine kHistoryFilters{kHistory, nullptr, true};
constexpr BelongsLine kReadFilters{kReading, nullptr, true};
constexpr BelongsLine kReportOnly{kReport, nullptr, true};
constexpr BelongsLine kRecordsNothing{
    0, "ports records nothing: --results belongs to dir, update, station and history", true};
constexpr BelongsLine kRerun{kUpdate | kStation, nullptr, true};
constexpr BelongsLine kStationOnly{kStation};
// Equal in content to kStationOnly, yet it has to be an object of its own. BelongsText groups
// options by the address of their line, so --metrics is told alone; sharing kStationOnly would put
// it in one sentence with --existing, --dry-run and the rest.
constexpr BelongsLine kMetricsLine{kStation};
constexpr BelongsLine kStationName{kDir | kUpdate | kStation | kReading, nullptr, true};
constexpr BelongsLine kVerification{kUpdate | kStation};
constexpr BelongsLine kPluggedIn{0, "the station takes the ports that are plugged in, not %1"};
constexpr BelongsLine kUpdateChoice{kUpdate | kStation};
constexpr BelongsLine kDirAndUpdate{kDir | kUpdate};
constexpr BelongsLine kStationLines{
    0, "--quiet belongs to the dir and update commands: the station's lines come as its devices finish"};

// One option: how it is spelt, whether it takes a value, the commands it belongs to, and how it is
// read. An option is a switch (`flag`) or takes a value (`value`, read by `apply`). The table's order is
// the order in which options given where they do not belong are told.
struct OptionRow {
    const char* names;                      // blank-separated; the last is the long name
    const char* value = nullptr;            // how the parser names its value; none: a switch
    Commands commands = kEvery;             // the commands it belongs to
    // With null here MisplacedOption passes a misplaced option over, unless the command has a
    // foreignOptions text. --match counts on that: the two commands outside its set, history and
    // report, both have one.
    const BelongsLine* line = nullptr;      // how it is told where it does not belong
    const BelongsLine* inStation = nullptr; // told otherwise where the command is the station
    bool CliOptions::*flag = nullptr;       // a switch's field
    // A row needs either this or `flag`: ParseCliOptions looks at `flag` first and, where that is
    // null, calls this without a further test.
    Apply apply = nullptr;                  // a value's reader
};

// Makes one reader per text field. The field is a template argument, not a captured value, so each
// instance is a plain function and fits the Apply pointer. Any text is taken as it stands, no
// error is set, and a later value replaces an earlier one.
template <QString CliOptions::*field> void Text(Reading& r, const QString&, const QString& value, QString*) {
    r.o.*field = value;
}

// Adds to the list where the other text readers replace: --result a,b followed by --result c gives
// a, b and c. Empty parts are skipped, so "a,,b" gives two names. The names themselves are not
// checked here.
void ResultNames(Reading& r, const QString&, const QString& value, QString*) {
    for (const QString& name : value.split(u',', Qt::SkipEmptyParts))
        r.o.resultNames.append(name.trimmed());
}

void Limit(Reading& r, const QString&, const QString& value, QString* error) {
    bool ok = false;
    r.o.limit = value.toInt(&ok);
    // toInt clears `ok` for text that is no integer and for a number too large for int; 0 and
    // negative numbers are refused by the second test. The field is written before the test, but a
    // caller that sees the error set does not use it.
    if (!ok || r.o.limit < 1)
        *error = QStringLiteral("--limit needs a number of records, not \"%1\"").arg(EscapedText(value));
}

void ReportBy(Reading& r, const QString&, const QString& value, QString* error) {
    // The match is exact, so "Day" is refused. Whether the group suits the kind of report cannot
    // be told yet, as the positional words are looked at only after all option values; CheckReport
    // does that.
    if (!QStringList{QStringLiteral("hour"), QStringLiteral("day"), QStringLiteral("station"),
                     QStringLiteral("file")}
             .contains(value))
        *error = QStringLiteral("--by needs hour, day, station or file, not \"%1\"").arg(EscapedText(value));
    else
        r.o.by = value;
}

void Results(Reading& r, const QString&, const QString& value, QString* error) {
    // Never repeated in a message: a URL may carry a password.
    if (value.isEmpty())
        *error = QStringLiteral("--results needs a file, a postgresql:// URL or none");
    else
        r.o.results = value;
}

void Metrics(Reading& r, const QString&, const QString& value, QString* error) {
    // The parse serves as the check and supplies the error text. What is kept is the value as it
    // was typed, not its parsed form.
    if (ParseMetricsAddress(value, error)) r.o.metrics = value;
}

void StationName(Reading& r, const QString&, const QString& value, QString* error) {
    *error = StationNameFault(value);
    if (error->isEmpty()) r.o.station = value;
}

void RecordDir(Reading& r, const QString&, const QString& value, QString* error) {
    if (value.isEmpty())
        *error = QStringLiteral("--record needs a folder");
    else
        r.o.recordDir = value;
}

// The station's own options (--file, --match and --verify-timeout also serve other commands).
void StationValue(Reading& r, const QString& name, const QString& value, QString* error) {
    // One reader serves several rows, because the long name passed along tells ReadStationOption
    // which choice is meant. The result goes to the separate StationChoice, not to CliOptions,
    // even for options such as --file that other commands share.
    ReadStationOption(name, value, r.station, error);
}

void Simulate(Reading& r, const QString&, const QString& value, QString* error) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > kMostSimulated)
        *error = QStringLiteral("--simulate needs a number of devices from 1 to %1, not \"%2\"")
                     .arg(kMostSimulated)
                     .arg(EscapedText(value));
    else
        r.o.simulate = n;
}

void PortEntry(Reading& r, const QString&, const QString& value, QString* error) {
    const auto entry = ParsePortArgument(value);
    if (!entry) {
        *error = QStringLiteral("--port needs COM<n>=<device path> with n from 1 to 255, not \"%1\"")
                     .arg(EscapedText(value));
        return;
    }
    // Only the number has to be unique. COM3=/dev/a followed by COM3=/dev/b is refused with both
    // paths in the message; one path listed under two numbers passes this loop.
    for (const auto& [number, path] : r.o.portEntries)
        if (number == entry->first) {
            *error = QStringLiteral("--port %1 is given twice (\"%2\" and \"%3\")")
                         .arg(PortName(number), EscapedText(path), EscapedText(entry->second));
            return;
        }
    r.o.portEntries.append(*entry);
}

constexpr Commands kRecording = kDir | kUpdate | kStation | kReading;
constexpr Commands kDevices = kDir | kUpdate | kStation;
constexpr Commands kByHand = kPorts | kDir | kUpdate;

// Fills the fields by position, in the order OptionRow declares them, so a field added or moved
// there must be followed here and in Value. `inStation` comes last with a default because --quiet
// alone needs a second wording.
constexpr OptionRow Switch(const char* names, Commands commands, const BelongsLine* line,
                           bool CliOptions::*flag, const BelongsLine* inStation = nullptr) {
    return {names, nullptr, commands, line, inStation, flag, nullptr};
}

// Leaves `inStation` null, so an option with a value has one wording for all commands. For
// --simulate and --port that wording speaks of the station: it is the one command that gets to see
// it, since history and report answer with their foreignOptions text.
constexpr OptionRow Value(const char* names, const char* value, Commands commands, const BelongsLine* line,
                          Apply apply) {
    return {names, value, commands, line, nullptr, nullptr, apply};
}

// clang-format off
const OptionRow kOptions[] = {
    //     names          value          belongs to           told as            read by
    Switch("h help",                     kEvery,              nullptr,           &CliOptions::help),
    Switch("version",                    kEvery,              nullptr,           &CliOptions::version),
    Switch("json",                       kEvery,              nullptr,           &CliOptions::json),
    Value("since",        "TIME",        kReading,            &kReadFilters,    Text<&CliOptions::since>),
    Value("until",        "TIME",        kReading,            &kReadFilters,    Text<&CliOptions::until>),
    Value("identity",     "GLOB",        kReading,            &kReadFilters,    Text<&CliOptions::identity>),
    Value("serial",       "GLOB",        kReading,            &kReadFilters,    Text<&CliOptions::serial>),
    Value("result",       "RESULT",      kHistory,            &kHistoryFilters,  ResultNames),
    Value("host",         "GLOB",        kHistory,            &kHistoryFilters,  Text<&CliOptions::host>),
    Value("limit",        "N",           kHistory,            &kHistoryFilters,  Limit),
    Switch("csv",                        kReading,            &kReadFilters,     &CliOptions::csv),
    Switch("junit",                      kHistory,            &kHistoryFilters,  &CliOptions::junit),
    Value("by",           "GROUP",       kReport,             &kReportOnly,      ReportBy),
    Switch("failed",                     kReport,             &kReportOnly,      &CliOptions::failedOnly),
    Value("results",      "WHERE",       kRecording,          &kRecordsNothing,  Results),
    Value("station",      "NAME",        kDir | kUpdate | kStation | kReading, &kStationName, StationName),
    Switch("rerun-cut-off",              kUpdate | kStation,  &kRerun,           &CliOptions::rerunCutOff),
    Switch("existing",                   kStation,            &kStationOnly,     &CliOptions::existing),
    Switch("dry-run",                    kStation,            &kStationOnly,     &CliOptions::dryRun),
    Value("forget-after", "TIME",        kStation,            &kStationOnly,     StationValue),
    Value("ports-from",   "SOURCE",      kStation,            &kStationOnly,     StationValue),
    Value("retries",      "N",           kStation,            &kStationOnly,     StationValue),
    Value("unit-by",      "RULE",        kStation,            &kStationOnly,     StationValue),
    Value("metrics",      "HOST:PORT",   kStation,            &kMetricsLine,     Metrics),
    Switch("verify",                     kUpdate | kStation,  &kVerification,    &CliOptions::verify),
    Value("verify-timeout", "TIME",      kUpdate | kStation,  &kVerification,    StationValue),
    Value("simulate",     "N",           kByHand,             &kPluggedIn,       Simulate),
    Value("port",         "COM<n>=PATH", kByHand,             &kPluggedIn,       PortEntry),
    Value("file",         "NAME",        kUpdate | kStation | kReading, &kUpdateChoice, StationValue),
    Switch("latest",                     kUpdate | kStation,  &kUpdateChoice,    &CliOptions::latest),
    Switch("y yes",                      kUpdate | kStation,  &kUpdateChoice,    &CliOptions::yes),
    Switch("all",                        kDevices,            &kDirAndUpdate,    &CliOptions::all),
    Switch("q quiet",                    kDir | kUpdate,      &kDirAndUpdate,    &CliOptions::quiet, &kStationLines),
    Switch("v verbose",                  kDevices,            &kDirAndUpdate,    &CliOptions::verbose),
    Switch("events",                     kDevices,            &kDirAndUpdate,    &CliOptions::events),
    Value("record",       "DIR",         kDevices,            &kDirAndUpdate,    RecordDir),
    Value("match",        "RULE",        kPorts | kDevices,   nullptr,           StationValue),
};
// clang-format on

QStringList Names(const OptionRow& row) {
    // "q quiet" gives "q" and "quiet". The same list is handed to the parser as the option's
    // names, which makes -q and --quiet one option there, and RowNamed finds the row by either of
    // them.
    return QString::fromLatin1(row.names).split(u' ');
}

QString LongName(const OptionRow& row) {
    // Relies on the long name standing last in the row: "y yes" gives "yes", and a single name
    // gives itself. Messages put "--" in front of the result, which would be wrong for a
    // one-letter name.
    return Names(row).last();
}

const OptionRow* RowNamed(const QString& name) {
    for (const OptionRow& row : kOptions)
        if (Names(row).contains(name)) return &row;
    // Reached for a name that no row holds, such as the empty one EntryOption passes when it finds
    // no long name.
    return nullptr;
}

// "a", "a and b", "a, b and c".
QString Listed(const QStringList& items) {
    // Covers none and one, where there is nothing to join with "and". It also keeps last() away
    // from an empty list, on which it must not be called.
    if (items.size() < 2) return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// What is wrong with a command's line; empty when nothing is.
using Check = QString (*)(const CliOptions& o);

// One command: its word, its part of the usage, and its own checks. A command line is checked in four
// steps, the first fault told: the early lines of options given where they do not belong, the
// command's first checks, the other options that do not belong, the command's remaining checks.
struct CommandRow {
    CliOptions::Command command;
    const char* word;
    const char* usage;       // its lines of the usage, "%1" the program
    const char* description; // its entry under "Commands:"
    Check first;             // none: nothing to check first
    Check then;              // none: nothing left to check
    // Where set, how any option that belongs elsewhere is told (after the first checks).
    const char* foreignOptions = nullptr;
};

QString OutputFault(const CliOptions& o) {
    if (o.quiet && o.verbose) return QStringLiteral("--quiet and --verbose exclude each other");
    // --events needs --json and cannot stand with --quiet: --json --events passes, --events alone
    // fails, and so does --json --events --quiet.
    if (o.events && (!o.json || o.quiet))
        return QStringLiteral("--events adds progress lines to --json, and not with --quiet");
    return {};
}

// A name no device can list fails here, before any port is opened.
QString FileNameFault(const CliOptions& o) {
    // Whether a name can be listed depends on --all, so the switch is passed on with the name. No
    // name is no fault here; the commands that need one test for that themselves.
    return o.file.isEmpty() ? QString() : UpdateFileNameFault(o.file, o.all);
}

QString NoPortFault(const CliOptions& o) {
    // One source of ports is enough. A "-" counts as a PORT argument here, so a command line that
    // reads its ports from standard input passes before anything is known of what that input
    // holds.
    if (o.ports.isEmpty() && o.simulate == 0 && o.match.isEmpty())
        return QStringLiteral(
            "no PORT given (COM<n>, a device path, - for standard input, --match RULE or --simulate N)");
    return {};
}

QString TwicePortFault(const CliOptions& o) {
    // The texts are compared as given. Searching from i + 1 leaves out the entry itself, so a hit
    // is at index 1 or later and a miss gives -1: for COM1, COM2, COM1 the first search starts at
    // 1 and finds 2. The comparison covers "-" as well.
    for (qsizetype i = 0; i < o.ports.size(); ++i)
        if (o.ports.indexOf(o.ports[i], i + 1) > 0)
            return QStringLiteral("port \"%1\" is given twice").arg(EscapedText(o.ports[i]));
    return {};
}

QString CheckPortsArguments(const CliOptions& o) {
    return o.ports.isEmpty() ? QString() : QStringLiteral("ports takes no PORT arguments");
}

QString CheckDir(const CliOptions& o) {
    if (QString fault = OutputFault(o); !fault.isEmpty()) return fault;
    if (QString fault = NoPortFault(o); !fault.isEmpty()) return fault;
    return TwicePortFault(o);
}

QString CheckUpdate(const CliOptions& o) {
    if (QString fault = OutputFault(o); !fault.isEmpty()) return fault;
    // The two sides are equal when both choices or neither were given. With neither it reads false
    // == false, with --latest and --file together true == true; exactly one of them makes the
    // sides differ and passes.
    if (o.latest == !o.file.isEmpty()) return QStringLiteral("update needs either --file NAME or --latest");
    if (QString fault = FileNameFault(o); !fault.isEmpty()) return fault;
    if (QString fault = NoPortFault(o); !fault.isEmpty()) return fault;
    if (o.portsFromInput && !o.yes)
        return QStringLiteral("PORT - reads the ports from standard input, so the update cannot ask for "
                              "confirmation there: add --yes");
    return TwicePortFault(o);
}

// Runs before the late misplaced options are told, so a station with no choice of file hears of
// that first: "station --simulate 2" is answered with the need for --file, --latest or --dry-run,
// and only once that is settled with the text about plugged-in ports.
QString CheckStationChoice(const CliOptions& o) {
    if (o.dryRun && o.rerunCutOff)
        return QStringLiteral("--dry-run sends no update: --rerun-cut-off does not go with it");
    if (!o.ports.isEmpty()) return QStringLiteral("station takes no PORT arguments");
    if (o.dryRun && (o.latest || !o.file.isEmpty() || o.yes || o.verify))
        return QStringLiteral(
            "--dry-run only reads the directory: --file, --latest, --yes and --verify do not go with it");
    // Works as the equality in CheckUpdate does, but a dry run is exempt: the test above has
    // already made sure that it names neither a file nor --latest.
    if (!o.dryRun && o.latest == !o.file.isEmpty())
        return QStringLiteral("station needs --file NAME, --latest or --dry-run");
    return {};
}

// Runs as the last step, after every option that does not belong has been told. A --quiet given to
// the station has been answered from kStationLines by then, so for this command OutputFault comes
// down to --events without --json.
QString CheckStationOutput(const CliOptions& o) {
    if (QString fault = OutputFault(o); !fault.isEmpty()) return fault;
    return FileNameFault(o);
}

QString CheckHistory(const CliOptions& o) {
    if (!o.ports.isEmpty())
        return QStringLiteral("history takes no PORT arguments: name devices with --identity or --serial");
    // Each switch counts as 0 or 1, so a sum above 1 means that at least two output forms were
    // asked for. None at all is allowed.
    if (int(o.json) + int(o.csv) + int(o.junit) > 1)
        return QStringLiteral("--json, --csv and --junit exclude each other");
    return {};
}

QString CheckReport(const CliOptions& o) {
    static const QStringList kinds{QStringLiteral("yield"), QStringLiteral("failures"),
                                   QStringLiteral("units")};
    // Tested first because the rules below depend on the kind: with an empty kind, a missing word
    // would be told as a wrong one.
    if (o.reportKind.isEmpty())
        return QStringLiteral("report needs what to report: yield, failures or units");
    if (!kinds.contains(o.reportKind))
        return QStringLiteral("report gives yield, failures or units, not \"%1\"")
            .arg(EscapedText(o.reportKind));
    // ParseCliOptions has moved the first word into reportKind, so whatever is left here is a
    // further word: "report yield COM1" leaves COM1.
    if (!o.ports.isEmpty())
        return QStringLiteral("report takes one word (yield, failures or units), not also \"%1\"")
            .arg(EscapedText(o.ports.first()));
    if (o.json && o.csv) return QStringLiteral("--json and --csv exclude each other");
    if (o.reportKind == QLatin1String("units") && !o.by.isEmpty())
        return QStringLiteral("report units gives one row per unit: --by does not go with it");
    // Tests for the two refused groups and not for the two allowed ones, so that a missing --by,
    // which is empty, passes.
    if (o.reportKind == QLatin1String("failures") &&
        (o.by == QLatin1String("hour") || o.by == QLatin1String("day")))
        return QStringLiteral("report failures splits --by station or file");
    if (o.failedOnly && o.reportKind != QLatin1String("units"))
        return QStringLiteral("--failed belongs to report units");
    return {};
}

// The order of the rows is the order of the commands in the usage and in lists such as "the update
// and station commands". The usage and description texts end up in one string whose %1 CliUsage
// replaces, so a percent sign followed by a digit must not be used in them for anything else.
const CommandRow kCommands[] = {
    {CliOptions::Ports, "ports", "  %1 ports [--json]\n",
     "  ports            list the serial ports as the window's search does, with what the\n"
     "                   system knows of each (USB manufacturer, product, serial number,\n"
     "                   VID:PID, /dev/serial/by-id name)\n",
     CheckPortsArguments, nullptr},
    {CliOptions::Dir, "dir",
     "  %1 dir [--all] [--json [--events]] [--quiet | --verbose] [--record DIR] PORT...\n",
     "  dir              read each device's version and its update files not below\n"
     "                   1808C   .KRV (every update file with --all)\n",
     nullptr, CheckDir},
    {CliOptions::Update, "update",
     "  %1 update (--file NAME | --latest) [--all] [--yes] [--json [--events]]\n"
     "           [--quiet | --verbose] [--record DIR] [--verify] [--rerun-cut-off] PORT...\n",
     "  update           read the directory, then update each device to the named file or\n"
     "                   to the latest one it lists\n",
     nullptr, CheckUpdate},
    {CliOptions::Station, "station",
     "  %1 station (--file NAME | --latest | --dry-run) [--yes] [--json [--events]]\n"
     "           [--verbose] [--record DIR] [--match RULE]... [--existing]\n"
     "           [--ports-from udev|dir|dir:PATH] [--forget-after T]\n"
     "           [--verify [--verify-timeout T]] [--retries N] [--rerun-cut-off]\n"
     "           [--unit-by serial|label|place] [--metrics HOST:PORT]\n",
     "  station          run unattended: every matching device plugged in is read and\n"
     "                   updated on its own, one line per device as it finishes; a unit\n"
     "                   updated before is not updated again (already-updated). A unit is\n"
     "                   known by its USB serial number (--unit-by); a device known only by\n"
     "                   its place (USB port, path) is a new unit at every plug. Stop it\n"
     "                   with Ctrl-C, SIGTERM or SIGHUP\n",
     CheckStationChoice, CheckStationOutput},
    {CliOptions::History, "history",
     "  %1 history [--since T] [--until T] [--identity GLOB] [--serial GLOB]\n"
     "           [--result R]... [--file GLOB] [--host GLOB] [--limit N]\n"
     "           [--json | --csv | --junit]\n",
     "  history          the records of earlier runs: when, where, which device, which\n"
     "                   file, the versions and the result; as a table, --json or --csv\n",
     CheckHistory, nullptr,
     "history takes --since, --until, --station, --identity, --serial, --result, --file, --host, --limit, "
     "--json, --csv or --junit, and --results"},
    {CliOptions::Report, "report",
     "  %1 report yield [--by hour|day|station|file] [FILTER...] [--json | --csv]\n"
     "  %1 report failures [--by station|file] [FILTER...] [--json | --csv]\n"
     "  %1 report units [--failed] [FILTER...] [--json | --csv]\n"
     "           FILTER: --since T, --until T, --station NAME, --identity GLOB,\n"
     "           --serial GLOB, --file GLOB\n",
     "  report           what the records say of units: the yield (units that passed at\n"
     "                   their first decisive attempt, after a retry or re-plug, or never),\n"
     "                   the failures by reason (most frequent first), or one row per unit.\n"
     "                   A unit is its label, else its USB serial number (a record with\n"
     "                   neither is a unit of its own). A decisive attempt sent the update\n"
     "                   command or failed trying (accepted, refused, not-listed, no-card,\n"
     "                   card-busy, no-answer, lost, cannot-open, not-back); listed,\n"
     "                   already-updated, held, not-recorded, interrupted, cut-off and runs\n"
     "                   of dir or of simulated devices decide nothing. Only accepted\n"
     "                   passes (verified: only when it came back). A unit counts in the\n"
     "                   group, and the time, station and file, of its first decisive\n"
     "                   attempt; its later attempts count wherever they fall.\n"
     "                   First-pass yield: the units that passed at their first decisive\n"
     "                   attempt, of all units; final yield: those that passed at all; in\n"
     "                   per cent. Failures are counted per failed decisive attempt, each\n"
     "                   by its own time, station and file\n",
     CheckReport, nullptr,
     "report takes yield, failures or units, --by, --failed, --since, --until, --station, --identity, "
     "--serial, --file, --json or --csv, and --results"},
};

// Returns null for a value that has no row. CliUsage takes that null as the request for the whole
// help.
const CommandRow* CommandOf(CliOptions::Command command) {
    for (const CommandRow& row : kCommands)
        if (row.command == command) return &row;
    return nullptr;
}

// "the history command", "the update and station commands".
QString CommandsNamed(Commands commands) {
    QStringList words;
    for (const CommandRow& row : kCommands)
        if (commands & Bit(row.command)) words.append(QString::fromLatin1(row.word));
    return QStringLiteral("the %1 %2")
        .arg(Listed(words), words.size() == 1 ? QStringLiteral("command") : QStringLiteral("commands"));
}

QString BelongsText(const BelongsLine& line, const OptionRow& given) {
    if (line.whole) {
        const QString whole = QString::fromLatin1(line.whole);
        // The placeholder is looked for first because QString::arg prints a warning when the text
        // has none: the line about --results names its option itself, while the one about
        // plugged-in ports carries %1.
        return whole.contains(QStringLiteral("%1")) ? whole.arg(QStringLiteral("--") + LongName(given))
                                                    : whole;
    }
    QStringList named;
    // Compares addresses, so the options named are those whose rows point at this very object, in
    // table order. The option given is not singled out: --retries with update is answered with
    // "--existing, --dry-run, --forget-after, --ports-from, --retries and --unit-by belong to the
    // station command".
    for (const OptionRow& row : kOptions)
        if (row.line == &line) named.append(QStringLiteral("--") + LongName(row));
    return QStringLiteral("%1 %2 to %3")
        .arg(Listed(named), named.size() == 1 ? QStringLiteral("belongs") : QStringLiteral("belong"),
             CommandsNamed(line.named));
}

// The first option, in the table's order, that `parser` holds and `command` does not take, told
// early or late.
QString MisplacedOption(const QCommandLineParser& parser, const CommandRow& command, bool early) {
    for (const OptionRow& row : kOptions) {
        // Asking for the long name is enough, since the parser answers for an option under any of
        // its names: -q is found through "quiet".
        if ((row.commands & Bit(command.command)) || !parser.isSet(LongName(row))) continue;
        // Such a command has a single text for all foreign options, and it is held back to the
        // late pass so that the command's first checks come before it. "history --json --csv
        // --verify" is therefore told that the output forms exclude each other, not that --verify
        // is foreign.
        if (command.foreignOptions) {
            if (!early) return QString::fromLatin1(command.foreignOptions);
            continue;
        }
        // The station's own wording wins where a row has one: --quiet given to the station gets
        // the text about lines that come as devices finish, given to ports the text about dir and
        // update.
        const BelongsLine* line =
            command.command == CliOptions::Station && row.inStation ? row.inStation : row.line;
        // A line meant for the other pass does not end the search: the loop goes on to the later
        // rows, and the other call of this function picks that line up.
        if (line && line->early == early) return BelongsText(*line, row);
    }
    return {};
}

// Each step runs only when the one before found nothing. For "ports COM1 --all --results x" the
// text about --results comes first, as its line is early; without --results the one about PORT
// arguments, from the first check; without COM1 as well, the one about --all.
QString CommandLineFault(const QCommandLineParser& parser, const CommandRow& command, const CliOptions& o) {
    if (QString fault = MisplacedOption(parser, command, true); !fault.isEmpty()) return fault;
    if (command.first)
        if (QString fault = command.first(o); !fault.isEmpty()) return fault;
    if (QString fault = MisplacedOption(parser, command, false); !fault.isEmpty()) return fault;
    return command.then ? command.then(o) : QString();
}

} // namespace

// Does not print or exit: the caller has to look at `error`, `help` and `version` before it uses
// the rest. When `error` is set, the other fields hold whatever had been read up to that point.
CliOptions ParseCliOptions(const QStringList& arguments) {
    CliOptions o;
    Reading reading{o, {}};
    QCommandLineParser parser;
    // An empty value name makes the parser treat the option as a switch. A row with a flag must
    // therefore have no value name and a row with a reader must have one, or the loop below would
    // ask for values the parser never collected.
    for (const OptionRow& row : kOptions)
        parser.addOption({Names(row), {}, row.value ? QString::fromLatin1(row.value) : QString()});
    const ArgumentFault fault = ParseUpToFirstFault(parser, arguments, true);

    // The values given before a faulty argument, in their order: the first wrong one is told before
    // the fault. The last of a repeated value counts, unless it adds up.
    QHash<const OptionRow*, qsizetype> seen;
    // The names come in the order they were typed, once per occurrence and in the spelling used.
    // That order decides which of several wrong values is told.
    for (const QString& name : parser.optionNames()) {
        const OptionRow* row = RowNamed(name);
        if (!row) continue;
        if (row->flag) {
            o.*(row->flag) = true;
            continue;
        }
        const QString longName = LongName(*row);
        // values() returns all values of an option in one list, so `seen` counts how many were
        // used, starting at 0 for a row not met before. With --limit 5 --limit x, the first round
        // reads at(0) = 5 and the second at(1) = x, which sets the error. Reading one value per
        // round keeps the order across different options.
        row->apply(reading, longName, parser.values(longName).at(seen[row]++), &o.error);
        if (!o.error.isEmpty()) return o;
    }
    // StationValue has written to the separate StationChoice, so its fields are brought over here,
    // before the checks read `file` and `match`. After the early return above they keep their
    // initial values, with `error` set.
    o.file = reading.station.file;
    o.match = reading.station.match;
    o.portsFrom = reading.station.portsFrom;
    o.retries = reading.station.retries;
    o.unitBy = reading.station.unitBy;
    o.verifyTimeoutMs = reading.station.verifyTimeoutMs;
    o.forgetAfterMs = reading.station.forgetAfterMs;
    // A faulty argument is told even when --help or --version was read before it, as those are
    // looked at only further down.
    o.error = ArgumentFaultText(fault, arguments, FaultHint::None);
    if (!o.error.isEmpty()) return o;

    QStringList positional = parser.positionalArguments();
    // The first positional argument is the command's word; taking it off leaves the PORT
    // arguments. The test for an empty list has to come first, since takeFirst() must not be
    // called on one.
    const QString word = positional.isEmpty() ? QString() : positional.takeFirst();
    const CommandRow* command = nullptr;
    for (const CommandRow& row : kCommands)
        if (word == QLatin1String(row.word)) command = &row;
    // --help and --version win over a missing or wrong command; --help shows the command's own help.
    if (o.help || o.version) {
        // "dir --help" stores the command, and the caller can then show the help of dir alone.
        // With --version, or with a word that is no command, the field keeps its initial value.
        if (command && o.help) o.command = command->command;
        return o;
    }
    if (word.isEmpty()) {
        o.error =
            QStringLiteral("no command given (ports, dir, update, station, history or report); see --help");
        return o;
    }
    if (!command) {
        o.error = QStringLiteral("unknown command \"%1\" (ports, dir, update, station, history or report)")
                      .arg(EscapedText(word));
        return o;
    }
    o.command = command->command;
    o.ports = positional;
    // For report the next word is the kind, not a port. It is taken out before the checks, because
    // CheckReport reads reportKind and treats everything left in `ports` as one word too many.
    if (o.command == CliOptions::Report && !o.ports.isEmpty()) o.reportKind = o.ports.takeFirst();
    // Set before CommandLineFault, as CheckUpdate needs it to ask for --yes. The "-" stays in the
    // list; standard input is not read here.
    o.portsFromInput = o.ports.contains(QStringLiteral("-"));
    o.error = CommandLineFault(parser, *command, o);
    return o;
}

namespace {

const char kSummary[] = "Reads or updates Tessaro devices on serial ports, all at once, with no window.\n";
const char kPortArguments[] =
    "PORT is COM<n> from the port list or a device path; - reads the ports from standard\n"
    "input, one per line (blank lines and lines starting with # are skipped); --match\n"
    "chooses ports too.\n";
// One entry per option, each starting on a line "  --name" (or "  -q, --quiet"); an entry serves the
// commands its first option belongs to.
const char kOptionsHelp[] =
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
    "  --unit-by RULE       station: what names a unit, so that it is not updated twice:\n"
    "                       serial (default): its USB serial number where it has one, else\n"
    "                       nothing: a device known only by its USB port or path is a new\n"
    "                       unit at every plug (a pull and re-plug runs it again). The number\n"
    "                       may be the adapter's: a cable with its own adapter moved from unit\n"
    "                       to unit gives all the same one; with --verify, a device that\n"
    "                       answers another version than the unit left with is run again.\n"
    "                       label: the label scanned for it; each device waits for its label\n"
    "                       (one a line on standard input) and is sent nothing until then.\n"
    "                       place: no unit is remembered, every plug is run\n"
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
    "  --station NAME       the station's name in every record (default: the host name);\n"
    "                       two stations on one machine each take their own. A fleet's\n"
    "                       server gives each station's login role this name. history,\n"
    "                       report: only that station's rows (report: units whose first\n"
    "                       decisive attempt it made)\n"
    "  --rerun-cut-off      update, station: also update a device whose last attempt was\n"
    "                       cut off as its update command went out (otherwise it is held)\n"
    "  --metrics HOST:PORT  station: serve its counts for Prometheus at\n"
    "                       http://HOST:PORT/metrics (results by result and file, runs,\n"
    "                       devices in progress, the last result's time, the store, the\n"
    "                       spool). A bare PORT is loopback (127.0.0.1); other machines see\n"
    "                       it only on an address named (0.0.0.0:9464). Port 0: any free\n"
    "                       port, said at the start. The manual page lists the metrics\n"
    "  --since T, --until T history, report: from / before a time: 2026-03-04,\n"
    "                       2026-03-04 05:06 (local time), ISO 8601 with offset, today,\n"
    "                       yesterday, or 8h, 2d ago\n"
    "  --identity GLOB      history: the device's identity, path, USB port or label\n"
    "  --serial GLOB        history, report: the USB serial number\n"
    "  --result R           history: these results (repeatable, or a,b)\n"
    "  --host GLOB          history: the machine that ran it\n"
    "  --limit N            history: only the newest N records\n"
    "  --csv                history, report: comma-separated values with a header line\n"
    "  --junit              history: JUnit XML for CI servers and test-report tools: a\n"
    "                       test suite per station and file, a test case per attempt\n"
    "                       named by its unit (label, USB serial, USB port, path); a\n"
    "                       failure for a failed one, skipped where nothing was decided\n"
    "                       (already-updated, held, listed, interrupted, cut-off)\n"
    "  --by GROUP           report: one row per hour, day, station or file (yield), or a\n"
    "                       Pareto table per station or file (failures)\n"
    "  --failed             report units: only the units that never passed\n"
    "  --port COM<n>=PATH   list a port by hand (repeatable, each number once)\n"
    "  --simulate N         start N simulated devices and run on them too (1 to 1000;\n"
    "                       those past the free port numbers have none); their results\n"
    "                       are recorded only with --results, and never forwarded to a\n"
    "                       fleet's server\n"
    "  --help, --version\n";
// Plain text, shown with every form of the help. No code here reads these numbers, so a changed
// exit status has to be changed in this text as well.
const char kExitStatus[] =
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
    "  13   not-recorded: the station could not record a device's attempt, so it sent\n"
    "       it no update command\n"
    "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP): the devices left unfinished are\n"
    "       reported\n"
    "The station ends with 0 when stopped with no device unfinished, else 130; with 13\n"
    "when a device was not-recorded (unless 130).\n";

QStringList OptionsHelpEntries() {
    // An entry starts after a line break with exactly two blanks and a dash. The lookahead does
    // not consume them, so they stay at the head of the next entry. Continuation lines are
    // indented further, their third character is a blank, and they stay with their entry even
    // where the text mentions an option.
    static const QRegularExpression entryStart(QStringLiteral("\n(?=  -)"));
    QString text = QString::fromLatin1(kOptionsHelp);
    // The final line break is taken off because the split removes the one at the end of each entry
    // but the last. The loop below can then give every entry exactly one back.
    text.chop(1);
    QStringList entries = text.split(entryStart);
    for (QString& entry : entries)
        entry += u'\n';
    return entries;
}

// An option whose entry in the whole help describes it for some of its commands; the others' help
// describes it in its own words.
struct HelpVariant {
    const char* option;
    Commands described; // by the whole help's entry
    const char* otherwise;
};
// The help of update shows the --file NAME entry from the whole help, the help of history and
// report the --file GLOB text from here. For --identity the whole help's entry serves history, and
// report gets its own.
constexpr HelpVariant kHelpVariants[] = {
    {"file", kUpdate | kStation,
     "  --file GLOB          the update file's 12-character name field (\"1808D*\")\n"},
    {"identity", kHistory, "  --identity GLOB      report: the unit (label:..., serial:...) or its label\n"},
};

// The option an entry of the options' help documents first.
const OptionRow* EntryOption(const QString& entry) {
    // The first long name in the entry decides: "-q, --quiet" gives "quiet", and "--since T,
    // --until T" gives "since", so an entry for two options follows the command set of the first.
    // With no match captured(1) is empty and the result is null.
    static const QRegularExpression longName(QStringLiteral("--([a-z][a-z-]*)"));
    return RowNamed(longName.match(entry).captured(1));
}

} // namespace

// `which` picks one command's help; a value without a row in kCommands gives the whole help. The
// parts are joined as they stand, and the program's name is filled in at the very end.
QString CliUsage(const QString& programName, CliOptions::Command which) {
    const CommandRow* only = CommandOf(which);
    // This row and the next are used without a test for null, so options with the long names
    // "results" and "station" must stay in kOptions.
    const OptionRow* results = RowNamed(QStringLiteral("results"));
    const OptionRow* station = RowNamed(QStringLiteral("station"));
    QString text = QStringLiteral("Usage:\n");
    for (const CommandRow& command : kCommands)
        if (!only || only == &command) text += QString::fromLatin1(command.usage);
    if (!only) {
        // The words are gathered from the option's own command set and not written out, so a
        // change to the row carries over to the line. As the table stands it reads "with dir,
        // update, station, history and report".
        QStringList recording;
        for (const CommandRow& command : kCommands)
            if (results->commands & Bit(command.command)) recording.append(QString::fromLatin1(command.word));
        text += QStringLiteral("  with %1: [--results FILE|postgresql://...|none]\n").arg(Listed(recording));
        QStringList named;
        for (const CommandRow& command : kCommands)
            if (station->commands & Bit(command.command)) named.append(QString::fromLatin1(command.word));
        text += QStringLiteral("  with %1: [--station NAME]\n").arg(Listed(named));
        text += u'\n' + QString::fromLatin1(kSummary) + QStringLiteral("\nCommands:\n");
        for (const CommandRow& command : kCommands)
            text += QString::fromLatin1(command.description);
    } else {
        // ports does not take --results and gets no such line. --station is shown as part of it,
        // so it appears only for a command that takes --results too.
        if (results->commands & Bit(which))
            text +=
                QStringLiteral("           [--results FILE|postgresql://...|none]%1\n")
                    .arg(station->commands & Bit(which) ? QStringLiteral(" [--station NAME]") : QString());
        text += u'\n' + QString::fromLatin1(only->description);
    }
    // dir and update are the commands that accept PORT arguments; the checks of the others refuse
    // them, so their help leaves the explanation out.
    if (!only || which == CliOptions::Dir || which == CliOptions::Update)
        text += u'\n' + QString::fromLatin1(kPortArguments);
    text += QStringLiteral("\nOptions:\n");
    for (const QString& entry : OptionsHelpEntries()) {
        const OptionRow* option = EntryOption(entry);
        // The whole help prints the entries as they are, even one whose option has no row. A
        // single command's help needs the row to decide, and leaves out an entry for which none is
        // found.
        if (!only) {
            text += entry;
        } else if (option && (option->commands & Bit(which))) {
            const auto variant =
                std::find_if(std::begin(kHelpVariants), std::end(kHelpVariants),
                             [&](const HelpVariant& v) { return LongName(*option) == v.option; });
            // An option without a variant is always described by its entry. For --identity in the
            // help of report the variant exists and holds the history bit alone, so the test gives
            // 0 and the other text is used.
            const bool described = variant == std::end(kHelpVariants) || (variant->described & Bit(which));
            text += described ? entry : QString::fromLatin1(variant->otherwise);
        }
    }
    text += u'\n' + QString::fromLatin1(kExitStatus);
    if (only) text += QStringLiteral("\n\"%1 --help\" shows every command.\n");
    // Fills in every %1 at once: the usage of report has three of them and the closing line one
    // more. The arg calls above work on their own short templates before those are appended, so
    // they leave these placeholders alone.
    return text.arg(programName);
}
