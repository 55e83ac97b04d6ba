// tessaro-update's command line: commands and ports in their order, options anywhere, values after
// "=" or a blank, and one line for the first thing that is wrong.

#include "QtPrinters.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"

namespace {

// One command line and the options it must give. The defaults are what an option left out must
// give, so a row names just what differs from them, and the check after parsing still compares the
// rest. Rows use designated initializers, which C++ accepts in declaration order, so a new field
// has to go where the existing rows can still name theirs in sequence.
struct Case {
    QStringList args{}; // without the program name
    // None is an expected value too: "frobnicate --help" asks for help without an error, and the
    // unknown word leaves no command behind.
    CliOptions::Command command = CliOptions::None;
    QStringList ports{};
    // Each --port value as its COM number and device path. "COM9=/dev/c b" must give {9, "/dev/c
    // b"}, with the blank in the path kept.
    QList<std::pair<int, QString>> portEntries{};
    // 0 stands for no --simulate. It cannot clash with a given value, since the option takes 1 to
    // 1000.
    int simulate = 0;
    bool all = false, json = false, yes = false, latest = false;
    QString file{};
    bool help = false, version = false;
    bool quiet = false, verbose = false, events = false;
    QString recordDir{};
    bool portsFromInput = false;
    QString error{}; // empty: no error expected
};

// Table test: each row is parsed on its own and compared field by field. The checks are EXPECTs,
// so one wrong row does not keep the later ones from running.
TEST(CliOptions, ParsesCommandsPortsAndOptionsInAnyOrder) {
    using P = QList<std::pair<int, QString>>;
    // A row with an error states the whole message, wording and quoting included, so changing a
    // text in the parser means changing it here. Rows that carry two faults pin which one is told
    // first: "--simulate 0" before "--port COM0=/x" reports --simulate, and the reverse order
    // reports --port.
    const Case cases[] = {
        {.args = {"ports"}, .command = CliOptions::Ports},
        {.args = {"--json", "ports"}, .command = CliOptions::Ports, .json = true},
        // Options before, between and after the ports; the ports keep their order.
        {.args = {"update", "COM2", "--file=1808D", "-y", "/dev/ttyUSB0", "--all"},
         .command = CliOptions::Update,
         .ports = {"COM2", "/dev/ttyUSB0"},
         .all = true,
         .yes = true,
         .file = "1808D"},
        {.args = {"--latest", "update", "--yes", "--json", "COM1"},
         .command = CliOptions::Update,
         .ports = {"COM1"},
         .json = true,
         .yes = true,
         .latest = true},
        // A value after a blank is taken as it is, even when it looks like an option.
        // (--all: "--latest" is below the release.)
        {.args = {"update", "--all", "--file", "--latest", "COM1"},
         .command = CliOptions::Update,
         .ports = {"COM1"},
         .all = true,
         .file = "--latest"},
        // --port is repeatable, in both spellings, in the order given.
        {.args = {"dir", "--port=COM3=/dev/a", "COM3", "--port", "COM4=/dev/b", "--port", "COM9=/dev/c b"},
         .command = CliOptions::Dir,
         .ports = {"COM3"},
         .portEntries = P{{3, "/dev/a"}, {4, "/dev/b"}, {9, "/dev/c b"}}},
        {.args = {"--simulate=2", "dir"}, .command = CliOptions::Dir, .simulate = 2},
        {.args = {"dir", "--simulate", "1000"}, .command = CliOptions::Dir, .simulate = 1000},
        // After "--" everything is a PORT; "-" is one anyway.
        {.args = {"dir", "--", "--json", "-"},
         .command = CliOptions::Dir,
         .ports = {"--json", "-"},
         .portsFromInput = true},
        // "-": the ports come from standard input; an update then cannot ask there.
        {.args = {"update", "-y", "--file", "1808D.KRV", "COM1", "-"},
         .command = CliOptions::Update,
         .ports = {"COM1", "-"},
         .yes = true,
         .file = "1808D.KRV",
         .portsFromInput = true},
        {.args = {"update", "--file", "1808D", "-"},
         .error = "PORT - reads the ports from standard input, so the update cannot ask for confirmation "
                  "there: add --yes"},
        {.args = {"dir", "-", "-"}, .error = "port \"-\" is given twice"},
        // Output and record options.
        {.args = {"dir", "-q", "COM1", "--record", "/tmp/r"},
         .command = CliOptions::Dir,
         .ports = {"COM1"},
         .quiet = true,
         .recordDir = "/tmp/r"},
        {.args = {"dir", "--json", "--events", "--verbose", "--record=r", "COM1"},
         .command = CliOptions::Dir,
         .ports = {"COM1"},
         .json = true,
         .verbose = true,
         .events = true,
         .recordDir = "r"},
        {.args = {"dir", "-q", "-v", "COM1"}, .error = "--quiet and --verbose exclude each other"},
        {.args = {"dir", "--events", "COM1"},
         .error = "--events adds progress lines to --json, and not with --quiet"},
        {.args = {"dir", "--json", "--events", "--quiet", "COM1"},
         .error = "--events adds progress lines to --json, and not with --quiet"},
        {.args = {"ports", "--record", "x"},
         .error = "--all, --quiet, --verbose, --events and --record belong to the dir and update commands"},
        {.args = {"dir", "--record=", "COM1"}, .error = "--record needs a folder"},
        {.args = {"dir", "COM1", "--record"}, .error = "option --record needs a value"},
        // A file name no device can list is refused before any port is opened.
        {.args = {"update", "--yes", "--file", "1808B", "COM1"},
         .error = "--file \"1808B\" is below \"1808C   .KRV\", the oldest update file taken; add --all to "
                  "take it"},
        {.args = {"update", "--yes", "--all", "--file", "1808B.KRV", "COM1"},
         .command = CliOptions::Update,
         .ports = {"COM1"},
         .all = true,
         .yes = true,
         .file = "1808B.KRV"},
        // --help and --version win over a missing or wrong command, not over a wrong option; after a
        // command, --help is that command's.
        {.args = {"update", "-h"}, .command = CliOptions::Update, .help = true},
        {.args = {"frobnicate", "--help"}, .help = true},
        {.args = {"--version"}, .version = true},
        {.args = {"--help", "--bogus"}, .error = "unknown option \"--bogus\""},
        // Wrong command lines: one line each, the first fault in argument order.
        {.args = {},
         .error = "no command given (ports, dir, update, station, history or report); see --help"},
        {.args = {"frobnicate"},
         .error = "unknown command \"frobnicate\" (ports, dir, update, station, history or report)"},
        {.args = {"COM1", "dir"},
         .error = "unknown command \"COM1\" (ports, dir, update, station, history or report)"},
        {.args = {"dir", "--bogus", "COM1"}, .error = "unknown option \"--bogus\""},
        {.args = {"dir", "--json=yes", "COM1"}, .error = "unknown option \"--json=yes\""},
        {.args = {"dir", "-yx", "COM1"}, .error = "unknown option \"-yx\""},
        {.args = {"dir", "--x\n\x1b[1m"}, .error = "unknown option \"--x\\n\\e[1m\""},
        {.args = {"dir", "COM1", "--simulate"}, .error = "option --simulate needs a value"},
        {.args = {"update", "COM1", "--file"}, .error = "option --file needs a value"},
        {.args = {"dir", "--port"}, .error = "option --port needs a value"},
        {.args = {"update", "--file=", "COM1"}, .error = "--file needs a file name"},
        {.args = {"dir", "--simulate", "0"},
         .error = "--simulate needs a number of devices from 1 to 1000, not \"0\""},
        {.args = {"dir", "--simulate", "1001"},
         .error = "--simulate needs a number of devices from 1 to 1000, not \"1001\""},
        {.args = {"dir", "--simulate=1x"},
         .error = "--simulate needs a number of devices from 1 to 1000, not \"1x\""},
        {.args = {"dir", "--port", "COM0=/dev/null", "COM1"},
         .error = "--port needs COM<n>=<device path> with n from 1 to 255, not \"COM0=/dev/null\""},
        {.args = {"dir", "--port", "COM0=/x", "--bogus"},
         .error = "--port needs COM<n>=<device path> with n from 1 to 255, not \"COM0=/x\""},
        {.args = {"dir", "--bogus", "--port", "COM0=/x"}, .error = "unknown option \"--bogus\""},
        {.args = {"dir", "--simulate", "0", "--port", "COM0=/x"},
         .error = "--simulate needs a number of devices from 1 to 1000, not \"0\""},
        {.args = {"dir", "--port", "COM0=/x", "--simulate", "0"},
         .error = "--port needs COM<n>=<device path> with n from 1 to 255, not \"COM0=/x\""},
        {.args = {"dir", "COM1", "COM1"}, .error = "port \"COM1\" is given twice"},
        {.args = {"ports", "COM1"}, .error = "ports takes no PORT arguments"},
        {.args = {"dir", "--latest", "COM1"},
         .error = "--file, --latest and --yes belong to the update and station commands"},
        {.args = {"ports", "--all"},
         .error = "--all, --quiet, --verbose, --events and --record belong to the dir and update commands"},
        {.args = {"update", "--yes", "COM1"}, .error = "update needs either --file NAME or --latest"},
        {.args = {"dir"},
         .error =
             "no PORT given (COM<n>, a device path, - for standard input, --match RULE or --simulate N)"},
    };
    for (const Case& c : cases) {
        // The parser expects the program name as the first argument, as in argv. The rows leave it
        // out, so it is put in front here.
        const CliOptions got = ParseCliOptions(QStringList{"tessaro-update"} + c.args);
        const std::string what = c.args.join(' ').toStdString();
        // Compared for good rows as well, where both sides must be empty. An unexpected fault
        // therefore shows its own text and not just a list of wrong fields.
        EXPECT_EQ(got.error, c.error) << what;
        // After a fault the other fields are not part of what is tested: an error row leaves them
        // at their defaults, and comparing those would tie the test to how far the parser got.
        if (!c.error.isEmpty()) continue;
        EXPECT_EQ(got.command, c.command) << what;
        // A "-" stays in this list as well as setting portsFromInput: "COM1 -" gives {"COM1", "-"}
        // and the flag. Its position is what tells where the ports read from standard input
        // belong.
        EXPECT_EQ(got.ports, c.ports) << what;
        EXPECT_EQ(got.portEntries, c.portEntries) << what;
        EXPECT_EQ(got.simulate, c.simulate) << what;
        EXPECT_EQ(got.all, c.all) << what;
        EXPECT_EQ(got.json, c.json) << what;
        EXPECT_EQ(got.yes, c.yes) << what;
        EXPECT_EQ(got.latest, c.latest) << what;
        EXPECT_EQ(got.file, c.file) << what;
        EXPECT_EQ(got.help, c.help) << what;
        EXPECT_EQ(got.version, c.version) << what;
        EXPECT_EQ(got.quiet, c.quiet) << what;
        EXPECT_EQ(got.verbose, c.verbose) << what;
        EXPECT_EQ(got.events, c.events) << what;
        EXPECT_EQ(got.recordDir, c.recordDir) << what;
        EXPECT_EQ(got.portsFromInput, c.portsFromInput) << what;
    }
}

// The station's options, and --match, which serves every command.
TEST(CliOptions, StationAndMatch) {
    // Mixes both spellings of a value, "--match X" and "--match=X". In "--match=serial=FT*" the
    // first "=" ends the option name and the second belongs to the value, giving "serial=FT*".
    CliOptions o = ParseCliOptions({"tessaro-update", "station", "--latest", "--yes", "--match", "0403:6001",
                                    "--match=serial=FT*", "--existing", "--verify", "--verify-timeout=5m",
                                    "--forget-after", "8h", "--ports-from", "dir:/run/station"});
    // An ASSERT, unlike the error checks further down: if this long line does not parse, the
    // comparisons below would just repeat the same failure.
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.command, CliOptions::Station);
    EXPECT_EQ(o.match, (QStringList{"0403:6001", "serial=FT*"}));
    EXPECT_TRUE(o.existing && o.verify && o.latest && o.yes);
    // Times are held in milliseconds: 5m is 5 * 60 * 1000 = 300000.
    EXPECT_EQ(o.verifyTimeoutMs, 300000);
    // 8h is 8 * 3600 * 1000 = 28800000 ms. The factor 1000.0 makes the expected value a double.
    EXPECT_EQ(o.forgetAfterMs, 8 * 3600 * 1000.0);
    EXPECT_EQ(o.portsFrom, "dir:/run/station");

    // --dry-run alone is choice enough for the station, with neither --file nor --latest.
    // Assigning a whole new result to o also ensures that nothing from the previous command line
    // is carried over into these checks.
    o = ParseCliOptions({"tessaro-update", "station", "--dry-run"});
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.dryRun);
    // The two times differ when not given: the forget time stays unset and tests false, while the
    // verify limit has a default of 120000 ms, two minutes.
    EXPECT_FALSE(o.forgetAfterMs);
    EXPECT_EQ(o.verifyTimeoutMs, 120000);
    EXPECT_EQ(o.portsFrom, "auto");

    // The traffic options mean in the station what they mean in dir and update.
    o = ParseCliOptions({"tessaro-update", "station", "--dry-run", "--json", "--events", "--verbose",
                         "--record", "/tmp/records"});
    // --events is accepted because --json is there too; without it the same station line is a
    // fault, as the table below shows.
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.json && o.events && o.verbose);
    EXPECT_EQ(o.recordDir, "/tmp/records");

    // update verifies too, with the station's time limit.
    o = ParseCliOptions(
        {"tessaro-update", "update", "--file", "1808D", "--verify", "--verify-timeout", "90s", "COM3"});
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.verify);
    // 90 * 1000, and not the default 120000, so the value given has really replaced it.
    EXPECT_EQ(o.verifyTimeoutMs, 90000);

    // dir and update may name their ports by --match alone.
    o = ParseCliOptions({"tessaro-update", "dir", "--match", "/dev/serial/by-id/usb-FTDI*"});
    // No PORT stands on this line. For dir that is a fault by itself, so an empty error shows that
    // a --match rule counts as naming ports.
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.match, QStringList{"/dev/serial/by-id/usb-FTDI*"});

    // Command lines that must fail, each with its complete message. Most concern an option given
    // to a command that does not take it, or a value out of range. Several rows add --latest or
    // --dry-run so that the station has its choice and the fault under test is the one reported,
    // not "station needs --file NAME, --latest or --dry-run".
    const std::pair<QStringList, QString> faults[] = {
        {{"station"}, "station needs --file NAME, --latest or --dry-run"},
        {{"station", "--file", "1808D", "--latest"}, "station needs --file NAME, --latest or --dry-run"},
        {{"station", "--dry-run", "--yes"},
         "--dry-run only reads the directory: --file, --latest, --yes and --verify do not go with it"},
        {{"station", "--latest", "COM1"}, "station takes no PORT arguments"},
        {{"station", "--latest", "--simulate", "2"},
         "the station takes the ports that are plugged in, not --simulate"},
        {{"station", "--latest", "--ports-from", "netlink"},
         "--ports-from needs auto, udev, dir or dir:PATH, not \"netlink\""},
        {{"station", "--latest", "--forget-after", "soon"},
         "--forget-after needs a time such as 90s, 30m or 8h, not \"soon\""},
        {{"station", "--latest", "--verify-timeout", "0"},
         "--verify-timeout needs a time such as 90s, 30m or 8h, not \"0\""},
        {{"dir", "COM1", "--existing"},
         "--existing, --dry-run, --forget-after, --ports-from, --retries and --unit-by belong to the station "
         "command"},
        {{"update", "--latest", "COM1", "--forget-after", "1h"},
         "--existing, --dry-run, --forget-after, --ports-from, --retries and --unit-by belong to the station "
         "command"},
        {{"dir", "COM1", "--retries", "1"},
         "--existing, --dry-run, --forget-after, --ports-from, --retries and --unit-by belong to the station "
         "command"},
        {{"station", "--latest", "--retries", "10"}, "--retries needs a number from 0 to 9, not \"10\""},
        {{"station", "--latest", "--retries", "-1"}, "--retries needs a number from 0 to 9, not \"-1\""},
        {{"station", "--latest", "--retries", "two"}, "--retries needs a number from 0 to 9, not \"two\""},
        {{"dir", "COM1", "--verify"},
         "--verify and --verify-timeout belong to the update and station commands"},
        {{"dir", "COM1", "--verify-timeout", "30s"},
         "--verify and --verify-timeout belong to the update and station commands"},
        {{"ports", "--verify"}, "--verify and --verify-timeout belong to the update and station commands"},
        {{"update", "--latest", "COM1", "--verify", "--verify-timeout", "soon"},
         "--verify-timeout needs a time such as 90s, 30m or 8h, not \"soon\""},
        {{"station", "--latest", "--match"}, "option --match needs a value"},
        {{"station", "--dry-run", "--port", "COM3=/dev/ttyUSB0"},
         "the station takes the ports that are plugged in, not --port"},
        {{"station", "--dry-run", "--quiet"},
         "--quiet belongs to the dir and update commands: the station's lines come as its devices finish"},
        {{"station", "--dry-run", "--events"},
         "--events adds progress lines to --json, and not with --quiet"},
        // An option is told wherever it does not belong, whatever its value: the default one too.
        {{"dir", "COM1", "--ports-from", "auto"},
         "--existing, --dry-run, --forget-after, --ports-from, --retries and --unit-by belong to the station "
         "command"},
        {{"history", "--retries", "0"},
         "history takes --since, --until, --station, --identity, --serial, --result, --file, --host, "
         "--limit, "
         "--json, --csv or --junit, and --results"},
    };
    // Only the error is compared, for the same reason as in the table of the first test; the
    // joined arguments name the failing row.
    for (const auto& [args, error] : faults)
        EXPECT_EQ(ParseCliOptions(QStringList{"tessaro-update"} + args).error, error)
            << args.join(' ').toStdString();
}

// Tests the accepted side of the range, both ends included. The refused neighbours, -1 and 10, are
// in the fault table of StationAndMatch, so a change of the limits touches both tests.
TEST(CliOptions, StationRetries) {
    // Without the option the count is 0, the same as an explicit "--retries 0". The number alone
    // therefore cannot tell whether the option was given.
    EXPECT_EQ(ParseCliOptions({"tessaro-update", "station", "--latest"}).retries, 0);
    for (const int n : {0, 1, 9}) {
        const CliOptions o =
            ParseCliOptions({"tessaro-update", "station", "--latest", "--retries", QString::number(n)});
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(o.retries, n);
    }
}

// --metrics: the station's alone, its address checked when the command line is read.
TEST(CliOptions, StationMetrics) {
    // A bare port number is enough; the host before it is optional. The value is kept as the text
    // given, not turned into a number.
    const CliOptions o = ParseCliOptions({"tessaro-update", "station", "--latest", "--metrics", "9464"});
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(o.metrics, "9464");
    // Empty means that no --metrics was given.
    EXPECT_TRUE(ParseCliOptions({"tessaro-update", "station", "--latest"}).metrics.isEmpty());
    // The same port passes without a host above, so it is the host part that is refused here. Only
    // the start of the message is compared, which leaves the rest of its wording free to change.
    EXPECT_TRUE(ParseCliOptions({"tessaro-update", "station", "--latest", "--metrics", "db.example:9464"})
                    .error.startsWith("--metrics needs [HOST:]PORT"));
    EXPECT_EQ(ParseCliOptions({"tessaro-update", "update", "--latest", "--metrics", "9464", "COM1"}).error,
              "--metrics belongs to the station command");
    // history answers a foreign option with the list of what it does take, not with the "belongs
    // to" sentence that update gives. Takes() below has to know both forms for that reason.
    EXPECT_TRUE(ParseCliOptions({"tessaro-update", "history", "--metrics", "9464"})
                    .error.startsWith("history takes"));
}

// --station: the station's name in the records of every command that runs devices; a name a fleet's
// server could not give a login role is refused as the command line is read.
TEST(CliOptions, StationName) {
    // The three commands that run devices, each with just enough arguments to parse without a
    // fault, so that a non-empty error can come only from --station.
    for (const QStringList& args : {QStringList{"dir", "COM1"}, QStringList{"update", "--latest", "COM1"},
                                    QStringList{"station", "--latest"}}) {
        const CliOptions o =
            ParseCliOptions(QStringList{"tessaro-update"} + args + QStringList{"--station", "line-3 B"});
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        // A blank inside the name is allowed; the table of wrong names below refuses one at the
        // beginning.
        EXPECT_EQ(o.station, "line-3 B");
        // Without the option the field stays empty, so code that reads it can tell a name that was
        // given from none.
        EXPECT_TRUE(ParseCliOptions(QStringList{"tessaro-update"} + args).station.isEmpty()) << "the host's";
    }
    // ports is the command left out: it neither runs devices nor reads records.
    EXPECT_EQ(ParseCliOptions({"tessaro-update", "ports", "--station", "x"}).error,
              "--station belongs to the dir, update, station, history and report commands");
    // history and report take only that station's rows.
    for (const QStringList& args : {QStringList{"history"}, QStringList{"report", "yield"}}) {
        // report gets "yield" because it needs to know which report is wanted; history needs no
        // further word.
        const CliOptions o =
            ParseCliOptions(QStringList{"tessaro-update"} + args + QStringList{"--station", "line-3"});
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(o.station, "line-3");
    }
    // Names that must be refused, each with a fragment of the message instead of the whole. The
    // fragment is enough to show that the right rule caught the name and not another one.
    const struct {
        QString value;
        const char* fault;
    } wrong[] = {{"", "--station needs a name"},
                 {" line-3", "begins and ends with no blank"},
                 {"line\n3", "no control characters"},
                 {QString(64, u'x'), "at most 63 bytes"},
                 {QString(32, QChar(0x00e9)), "at most 63 bytes"}};
    // The limit counts bytes of UTF-8, not characters. 64 times "x" is 64 bytes and one too many;
    // 32 times U+00E9 is just 32 characters, but at two bytes each it is 64 bytes as well. A check
    // on the string's length in characters would let the second one through.
    for (const auto& w : wrong) {
        const QString error =
            ParseCliOptions({"tessaro-update", "station", "--latest", "--station", w.value}).error;
        EXPECT_TRUE(error.contains(QLatin1String(w.fault))) << error.toStdString();
    }
    // Exactly 63 bytes still passes, which together with the 64 above fixes the limit from both
    // sides.
    EXPECT_TRUE(ParseCliOptions({"tessaro-update", "station", "--latest", "--station", QString(63, u'x')})
                    .error.isEmpty());
}

TEST(CliOptions, StationUnitBy) {
    // The default is the word itself, not an empty string, so code that reads unitBy needs no
    // special case for an option not given.
    EXPECT_EQ(ParseCliOptions({"tessaro-update", "station", "--latest"}).unitBy, "serial");
    // The three rules the option accepts, spelled as they are stored. The message checked below
    // lists the same three, so a new rule changes both places.
    for (const char* rule : {"serial", "label", "place"}) {
        const CliOptions o = ParseCliOptions({"tessaro-update", "station", "--latest", "--unit-by", rule});
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(o.unitBy, rule);
    }
    EXPECT_EQ(ParseCliOptions({"tessaro-update", "station", "--latest", "--unit-by", "port"}).error,
              "--unit-by needs serial, label or place, not \"port\"");
    // Only that there is an error is checked; the full text for station options given elsewhere is
    // compared in StationAndMatch.
    EXPECT_FALSE(ParseCliOptions({"tessaro-update", "update", "--latest", "--unit-by", "label", "COM1"})
                     .error.isEmpty())
        << "update runs the devices named: no unit rule";
}

// ParseDuration turns a whole number with an optional unit into milliseconds. A number without a
// unit counts as seconds, so "90" and "90s" are both 90 * 1000 = 90000.
TEST(CliOptions, Durations) {
    EXPECT_EQ(ParseDuration("90"), 90000);
    EXPECT_EQ(ParseDuration("90s"), 90000);
    EXPECT_EQ(ParseDuration("15m"), 900000);
    EXPECT_EQ(ParseDuration("8h"), 8 * 3600000.0);
    // Two days: 2 * 24 * 3600 * 1000 = 172800000 ms.
    EXPECT_EQ(ParseDuration("2d"), 2 * 86400000.0);
    // In turn: nothing at all, zero without and with a unit, a negative number, a blank before the
    // unit, a fraction, an unknown unit, and a unit without a number. Zero is refused and not read
    // as "no limit".
    for (const char* bad : {"", "0", "0s", "-5", "5 m", "1.5h", "5x", "m"})
        EXPECT_FALSE(ParseDuration(bad)) << bad;
}

} // namespace

namespace {

// The exit statuses come from one table: the usage text names each result under the status it has.
TEST(ExitStatusTable, TheUsageNamesEveryFailingResultUnderItsStatus) {
    // Searched line by line, because the test depends on which line a result's name stands on.
    const QStringList usage = CliUsage("tessaro-update").split(u'\n');
    const qsizetype table =
        usage.indexOf(QStringLiteral("Exit status (with several devices the most serious wins):"));
    // The heading must match as a whole line. Without this stop, a changed heading would give -1
    // and the search below would start at the top of the usage and could match unrelated lines.
    ASSERT_GE(table, 0);
    // The results that must have a line of their status. The list is kept by hand, so a new
    // failing DeviceResult is tested only once it is added here.
    const DeviceResult results[] = {
        DeviceResult::Refused,     DeviceResult::NotListed,  DeviceResult::NoCard,     DeviceResult::CardBusy,
        DeviceResult::NoAnswer,    DeviceResult::Lost,       DeviceResult::CannotOpen, DeviceResult::NotBack,
        DeviceResult::Interrupted, DeviceResult::NotRecorded};
    for (const DeviceResult result : results) {
        const QString number = QString::number(Code(StatusOf(result)));
        bool named = false;
        // A line counts when it starts with two blanks, the number and another blank. That last
        // blank matters: without it status 1 would also match a line for 130. Several results may
        // share a status, so the name may stand anywhere in the line.
        for (qsizetype i = table + 1; i < usage.size(); ++i)
            if (usage[i].startsWith("  " + number + ' ') && usage[i].contains(ResultName(result)))
                named = true;
        EXPECT_TRUE(named) << ResultName(result).toStdString() << " is not under " << number.toStdString();
    }
    // These three are successes and share the one status Ok, so they are checked directly and not
    // looked up in the usage.
    for (const DeviceResult ok : {DeviceResult::Listed, DeviceResult::Accepted, DeviceResult::AlreadyUpdated})
        EXPECT_EQ(StatusOf(ok), ExitStatus::Ok);
    // The more serious status is the first argument here and the second one in the next line, so
    // Worse cannot pass by always returning the same side.
    EXPECT_EQ(Worse(ExitStatus::Lost, ExitStatus::Refused), ExitStatus::Lost);
    EXPECT_EQ(Worse(ExitStatus::NotBack, ExitStatus::Interrupted), ExitStatus::Interrupted);
}

// The options the whole usage describes, by their long names.
QStringList DescribedOptions(const QString& usage) {
    // The newline in front ties the heading to the start of a line, so "Options:" within a
    // sentence is not taken for it.
    const qsizetype from = usage.indexOf(QStringLiteral("\nOptions:\n"));
    // The section ends at the first blank line after the heading. An empty line put between two
    // groups of options would therefore hide the later group from the tests that use this list.
    const qsizetype to = usage.indexOf(QStringLiteral("\n\n"), from + 1);
    QStringList options;
    // An entry is a line with exactly two blanks, an optional short form and the long name: "\n
    // -y, --yes" gives "yes". Lines indented deeper do not match, so an option mentioned in the
    // wrapped text of another is not counted. The name ends at the first character that is not a
    // small letter or a hyphen, which cuts off its value.
    static const QRegularExpression entry(QStringLiteral("\n  (?:-[a-z], )?--([a-z][a-z-]*)"));
    for (auto it = entry.globalMatch(usage.mid(from, to - from)); it.hasNext();)
        options.append(it.next().captured(1));
    return options;
}

// Whether `command` takes `option`, as the parser judges it: given there, it is not told to belong
// elsewhere (other faults, of the value or of what the command needs, are no answer to that).
bool Takes(const QString& command, const QString& option) {
    // The station checks its choice before it tells options that belong elsewhere: give it one.
    QStringList args{"tessaro-update", command, "--" + option};
    // Inserted at 2, right after the command and before the option. The option has to stay last,
    // because its value may be appended behind it further down.
    if (command == "station") args.insert(2, "--dry-run");
    // report needs its kind before other options are judged. --failed is tried with "units", the
    // rest with "yield".
    if (command == "report") args.insert(2, option == "failed" ? "units" : "yield");
    // First tried without a value. An option that takes none is decided by this call; one that
    // needs a value says so and gets a second try.
    QString error = ParseCliOptions(args).error;
    // A value that reads well, so that only where the option stands can be wrong.
    const QString value = option == "port"         ? "COM9=/dev/x"
                          : option == "ports-from" ? "udev"
                          : option == "by"         ? "hour"
                          : option == "unit-by"    ? "serial"
                                                   : "1";
    // For Takes("dir", "retries") the first error is "option --retries needs a value"; with "1"
    // appended it becomes the one that says the option belongs to the station command, so the
    // answer is false.
    if (error == "option --" + option + " needs a value") error = ParseCliOptions(args << value).error;
    // Goes by the parser's wording, so a reworded refusal has to be followed here or the option
    // counts as taken. "plugged in" is how the station refuses --port and --simulate. Other errors
    // mean yes: "dir --json" fails with "no PORT given", which says nothing against --json, and
    // "station --dry-run --yes" is told that the two do not go together, though the station does
    // take --yes.
    return !error.contains("belong") && !error.startsWith("history takes --") &&
           !error.startsWith("report takes ") && !error.contains("plugged in");
}

// Each command's own help describes exactly the options the command takes, and keeps the whole help's
// words for them; the whole help describes every option.
TEST(CliUsageText, EachCommandsHelpDescribesTheOptionsItTakes) {
    const QString whole = CliUsage("tessaro-update");
    const QStringList every = DescribedOptions(whole);
    // A lower bound, so that a changed layout from which no or few options can be read fails here.
    // With an empty list the loop over the options below would check nothing and pass.
    ASSERT_GE(every.size(), 28);
    for (const auto command : {CliOptions::Ports, CliOptions::Dir, CliOptions::Update, CliOptions::Station,
                               CliOptions::History, CliOptions::Report}) {
        const QString own = CliUsage("tessaro-update", command);
        const QStringList described = DescribedOptions(own);
        // Sections count from 0, so this is the second line of the help, the first usage line
        // under its heading.
        const QString usageLine = own.section(u'\n', 1, 1);
        SCOPED_TRACE(usageLine.toStdString());
        EXPECT_TRUE(usageLine.startsWith("  tessaro-update "));
        for (const CliOptions::Command other :
             {CliOptions::Ports, CliOptions::Dir, CliOptions::Update, CliOptions::Station,
              CliOptions::History, CliOptions::Report}) {
            if (other != command) {
                // A command's help must not carry the first usage line of another command, which
                // would mean that the whole usage was shown instead of the part asked for.
                EXPECT_FALSE(own.contains(CliUsage("tessaro-update", other).section(u'\n', 1, 1)));
            }
        }
        // The command's word is taken from the help itself. Split at each blank, "  tessaro-update
        // dir" gives two empty sections for the indent, then the program name, then "dir" as
        // number 3.
        const QString word = usageLine.section(u' ', 3, 3);
        for (const QString& option : every) {
            // These two are not tied to one command: they also work with none or an unknown one,
            // so asking whether this command takes them would decide nothing.
            if (option == "help" || option == "version") continue;
            // An equality, so it fails both ways: for an option described but refused by the
            // parser, and for one taken but missing from the command's help.
            EXPECT_EQ(described.contains(option), Takes(word, option)) << option.toStdString();
        }
        EXPECT_TRUE(own.contains("Exit status"));
        EXPECT_TRUE(own.contains("\"tessaro-update --help\" shows every command."));
    }
}

// The station's usage lines name every option it takes.
TEST(CliUsageText, TheStationsUsageNamesEveryOptionItTakes) {
    const QString usage = CliUsage("tessaro-update");
    // Finds the first mention of the station command and reads on to the next blank line, so the
    // station's wrapped usage lines are searched together.
    const qsizetype from = usage.indexOf(QStringLiteral("tessaro-update station"));
    const qsizetype to = usage.indexOf(QStringLiteral("\n\n"), from);
    // Must come before the text is cut out: with -1 there is no station part to search.
    ASSERT_GE(from, 0);
    const QString station = usage.mid(from, to - from);
    // Listed by hand, not derived from the parser: an option added to the station is checked here
    // only after its name is added.
    for (const char* option : {"--file", "--latest", "--dry-run", "--yes", "--verify", "--verify-timeout",
                               "--ports-from", "--existing", "--forget-after", "--match", "--json",
                               "--events", "--verbose", "--record", "--retries", "--metrics", "--unit-by"})
        EXPECT_TRUE(station.contains(QLatin1String(option))) << option;
}

} // namespace
