// The program's options: the parser's table, the escaping of what an error line echoes, the free
// port number for the simulated device, and the program itself run with options (no display).

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

struct ParseCase {
    QStringList args{}; // without the program name
    QList<std::pair<int, QString>> ports{};
    bool simulate = false, help = false, helpAll = false, version = false;
    QString record{};
    QString error{}; // empty: no error expected
};
using Ports = QList<std::pair<int, QString>>;

// Parses the case's arguments after the program name: the error it expects, or else every value.
void ExpectParsed(const ParseCase& c) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CommandLine got = ParseCommandLine(QStringList{"UpdateSupport"} + c.args);
    EXPECT_EQ(got.error, c.error);
    if (!c.error.isEmpty()) return;
    EXPECT_EQ(got.ports, c.ports);
    EXPECT_EQ(got.simulate, c.simulate);
    EXPECT_EQ(got.help, c.help);
    EXPECT_EQ(got.helpAll, c.helpAll);
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.record, c.record);
}

TEST(CommandLine, ParsesOurOptionsAndLeavesQtsToQt) {
    const ParseCase cases[] = {
        {.args = {}},
        {.args = {"--help"}, .help = true},
        {.args = {"-h"}, .help = true},
        {.args = {"--help-all"}, .helpAll = true},
        {.args = {"--version"}, .version = true},
        {.args = {"-v"}, .version = true},
        {.args = {"--simulate"}, .simulate = true},
        {.args = {"--record", "a b.log", "--record=/tmp/x\n.log"},
         .record = "/tmp/x\n.log"}, // the last counts
        {.args = {"--port", "COM3=/dev/ttyUSB0", "--port=COM7=/dev/ttyACM0"},
         .ports = Ports{{3, "/dev/ttyUSB0"}, {7, "/dev/ttyACM0"}}},
        {.args = {"--port", "COM1=\r"}, .ports = Ports{{1, "\r"}}}, // a path is data, not part of a message
        // Qt's own options, with one or two dashes and the value apart or after "=".
        {.args = {"-style", "Fusion", "--simulate"}, .simulate = true},
        {.args = {"-platform", "offscreen"}},
        {.args = {"--style=Fusion", "-reverse", "-platform=offscreen"}},
        {.args = {"-stylesheet", "x.qss", "--port", "COM2=/dev/ttyS1"}, .ports = Ports{{2, "/dev/ttyS1"}}},
        // Wrong options: one line each.
        {.args = {"--port"}, .error = "--port needs a value COM<n>=<path>"},
        {.args = {"--record"}, .error = "--record needs a file name"},
        {.args = {"--port", "COM0=/dev/x"},
         .error = "bad --port value \"COM0=/dev/x\": expected COM<n>=<path> with n from 1 to 255"},
        {.args = {"--port", "COM2=/a", "--port", "COM2=/b"}, .error = "COM2 is given twice"},
        {.args = {"--bogus"}, .error = "unknown option \"--bogus\" (see --help)"},
        {.args = {"-style"}, .error = "\"-style\" needs a value"},
        {.args = {"-reverse=1"}, .error = "unknown option \"-reverse=1\" (see --help)"},
        {.args = {"stray"}, .error = "unknown option \"stray\" (see --help)"},
        // Control characters are never echoed raw.
        {.args = {"--x\n\x1b[31mred"}, .error = "unknown option \"--x\\n\\e[31mred\" (see --help)"},
        {.args = {"--port", "COM1\n=x"},
         .error = "bad --port value \"COM1\\n=x\": expected COM<n>=<path> with n from 1 to 255"},
    };
    for (const ParseCase& c : cases)
        ExpectParsed(c);
}

// Values after "=" or a blank, repeated options, and which of several wrong arguments is told.
TEST(CommandLine, TakesValuesEitherWayAndTellsTheFirstWrongArgument) {
    const ParseCase cases[] = {
        {.args = {"--record=a.log"}, .record = "a.log"},
        // A value after a blank is taken as it is, even when it looks like an option.
        {.args = {"--record", "--simulate"}, .record = "--simulate"},
        {.args = {"-qwindowtitle", "--port", "--simulate"}, .simulate = true},
        {.args = {"--port=COM9=/dev/a", "--port", "COM1=/dev/b", "--port=COM5=/dev/c=d"},
         .ports = Ports{{9, "/dev/a"}, {1, "/dev/b"}, {5, "/dev/c=d"}}},
        {.args = {"--style", "Fusion", "-platform", "offscreen", "--reverse", "-style="}},
        // Ours with one dash too, as Qt's parser takes every option here.
        {.args = {"-simulate", "-port", "COM2=/dev/x", "-record=r.log"},
         .ports = Ports{{2, "/dev/x"}},
         .simulate = true,
         .record = "r.log"},
        {.args = {"--port", "--simulate"},
         .error = "bad --port value \"--simulate\": expected COM<n>=<path> with n from 1 to 255"},
        {.args = {"--port=COM3=/a", "--port", "COM4=/b", "--port", "COM3=/c"},
         .error = "COM3 is given twice"},
        {.args = {"--record="}, .error = "--record needs a file name"},
        {.args = {"--record", "", "--bogus"}, .error = "--record needs a file name"},
        {.args = {"--simulate=1"}, .error = "unknown option \"--simulate=1\" (see --help)"},
        {.args = {"--help=x"}, .error = "unknown option \"--help=x\" (see --help)"},
        {.args = {"--"}, .error = "unknown option \"--\" (see --help)"},
        {.args = {"-"}, .error = "unknown option \"-\" (see --help)"},
        {.args = {"--simulate", "--", "--help"}, .error = "unknown option \"--\" (see --help)"},
        {.args = {"--help", "--bogus"}, .error = "unknown option \"--bogus\" (see --help)"},
        {.args = {"--port", "COM1=/a", "--style"}, .error = "\"--style\" needs a value"},
        // The first wrong argument is the one told.
        {.args = {"--port", "COM0=/x", "--bogus"},
         .error = "bad --port value \"COM0=/x\": expected COM<n>=<path> with n from 1 to 255"},
        {.args = {"--bogus", "--port", "COM0=/x"}, .error = "unknown option \"--bogus\" (see --help)"},
        {.args = {"--record=", "--port", "COM0=/x"}, .error = "--record needs a file name"},
        {.args = {"--port", "COM0=/x", "--record="},
         .error = "bad --port value \"COM0=/x\": expected COM<n>=<path> with n from 1 to 255"},
        {.args = {"stray", "--port"}, .error = "unknown option \"stray\" (see --help)"},
        {.args = {"--port", "COM0=/x", "--port"},
         .error = "bad --port value \"COM0=/x\": expected COM<n>=<path> with n from 1 to 255"},
    };
    for (const ParseCase& c : cases)
        ExpectParsed(c);
}

TEST(CommandLine, HelpTellsHowToReachTheTerminalTheColoursAndTheDialoutGroup) {
    const QString usage = UsageText("UpdateSupport");
    for (const char* needle : {"--port COM<n>=<path>", "--simulate", "--version", "--help-all", "Step 1",
                               "Ctrl+T", "black not done, blue running, green done, red failed", "dialout"})
        EXPECT_TRUE(usage.contains(QString::fromUtf8(needle))) << needle;
    EXPECT_TRUE(UsageTextAll("UpdateSupport").startsWith(usage));
    EXPECT_TRUE(UsageTextAll("UpdateSupport").contains("-style <name>"));
    EXPECT_TRUE(VersionText("UpdateSupport").startsWith("UpdateSupport "));
}

// ---- the program itself ----

struct RunResult {
    int status = -1;
    QString out, err;
};

// Runs UpdateSupport without any display: an option that reached the application object would fail
// to find a platform.
RunResult RunProgram(const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(UPDATESUPPORT_PROGRAM), args);
    EXPECT_TRUE(process.waitForFinished(20000));
    const auto text = [](const QByteArray& bytes) {
        QString s = QString::fromLocal8Bit(bytes);
#ifdef _WIN32
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // the C runtime's text mode
#endif
        return s;
    };
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            text(process.readAllStandardOutput()), text(process.readAllStandardError())};
}

TEST(Program, WrongOptionGivesOneEscapedLineAndStatus2WithoutADisplay) {
    const RunResult r = RunProgram({"-style", "Fusion", "--x\n\x1b[1m"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, QString());
    EXPECT_EQ(r.err, "UpdateSupport: unknown option \"--x\\n\\e[1m\" (see --help)\n");
}

TEST(Program, HelpAndVersionNeedNoDisplay) {
    const RunResult help = RunProgram({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("Ctrl+T"));
    const RunResult all = RunProgram({"--help-all"});
    EXPECT_EQ(all.status, 0);
    EXPECT_TRUE(all.out.contains("-platform <name>"));
    const RunResult version = RunProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("UpdateSupport ")) << version.out.toStdString();
}

TEST(Program, SimulateWithEveryPortNumberTakenFailsClearly) {
    QStringList args;
    for (int n = 1; n <= 255; ++n)
        args << "--port" << QStringLiteral("COM%1=/nonexistent/port%1").arg(n);
    args << "--simulate";
    const RunResult r = RunProgram(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "UpdateSupport: no free port number (COM1 to COM255) is left for the simulated device\n");
    EXPECT_FALSE(r.err.contains("COM0"));
}

TEST(Program, RecordFileThatCannotBeOpenedGivesOneLineAndStatus2) {
    const RunResult r = RunProgram({"--record", "/nonexistent-dir/x\n.log"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(
        r.err.startsWith("UpdateSupport: cannot open the record file \"/nonexistent-dir/x\\n.log\": "))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(u'\n'), 1);
}

} // namespace
