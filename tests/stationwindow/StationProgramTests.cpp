// tessaro-station as a program: its options, and SIGTERM closing it cleanly.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

#include "stationwindow/StationOptions.h"

namespace {

// Checks the station program at two levels. The option parser is called in-process, and its result
// is compared field by field or by the exact error text. The built program is then started as a
// child process and judged from outside, by its exit code and what it prints. Runs that should end
// at once go through one helper that starts, waits and collects output. The two tests that get as
// far as starting the station set up their own process, with an offscreen display and temporary
// settings folders.
TEST(StationWindowOptions, ReadAsTheCommandLineStationReadsThem) {
    // The single-dash "-style Fusion" is an option of Qt itself, so the parser has to let it pass
    // without an error.
    const StationWindowOptions o = ParseStationWindowOptions(
        {"tessaro-station", "--latest",  "--verify", "--verify-timeout", "3m",
         "--match",         "0403:6001", "--match",  "usb-port=1-1.*",   "--ports-from",
         "dir:ports",       "--retries", "2",        "--slots",          "slots.txt",
         "--kiosk",         "--unit-by", "label",    "-style",           "Fusion"});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_TRUE(o.choice.latest);
    EXPECT_TRUE(o.choice.verify);
    // "3m" becomes milliseconds: 3 * 60 * 1000 = 180000.
    EXPECT_EQ(o.choice.verifyTimeoutMs, 180000);
    // A repeated --match adds to the list in the order given; it does not replace the earlier one.
    EXPECT_EQ(o.choice.match, (QStringList{"0403:6001", "usb-port=1-1.*"}));
    EXPECT_EQ(o.choice.portsFrom, "dir:ports");
    EXPECT_EQ(o.choice.retries, 2);
    EXPECT_EQ(o.choice.unitBy, "label");
    EXPECT_EQ(o.slotsFile, "slots.txt");
    EXPECT_TRUE(o.kiosk);
    EXPECT_TRUE(o.metrics.isEmpty());
    EXPECT_EQ(ParseStationWindowOptions({"tessaro-station", "--metrics", "[::1]:9464"}).metrics,
              "[::1]:9464");
    EXPECT_TRUE(o.station.isEmpty()) << "the host's";
    EXPECT_EQ(ParseStationWindowOptions({"tessaro-station", "--station", "line-3 B"}).station, "line-3 B");

    // The arguments leave out the program name; the error is the whole expected text.
    struct Case {
        QStringList args;
        const char* error;
    };
    // An empty value (--station "") and a value left out (--match at the end) are different
    // mistakes with different messages.
    for (const Case& c :
         {Case{{"--file", "1808D", "--latest"}, "--file and --latest exclude each other"},
          Case{{"--dry-run", "--verify"},
               "--dry-run only reads the directory: --file, --latest and --verify do not go with it"},
          Case{{"--retries", "10"}, "--retries needs a number from 0 to 9, not \"10\""},
          Case{{"--unit-by", "usb"}, "--unit-by needs serial, label or place, not \"usb\""},
          Case{{"--ports-from", "netlink"},
               "--ports-from needs auto, udev, dir or dir:PATH, not \"netlink\""},
          Case{{"--verify-timeout", "soon"},
               "--verify-timeout needs a time such as 90s, 30m or 8h, not \"soon\""},
          Case{{"--latest", "--verify-timeout", "30s"}, "--verify-timeout goes with --verify"},
          Case{{"--dry-run", "--rerun-cut-off"},
               "--dry-run sends no update: --rerun-cut-off does not go with it"},
          Case{{"--results", "ftp://db/results"},
               "--results: \"ftp://db/results\" is neither a file nor a postgresql:// URL"},
          Case{{"--metrics", "9464x"},
               "--metrics needs [HOST:]PORT (9464, 127.0.0.1:9464, [::1]:9464, 0.0.0.0:9464 for every "
               "interface), not \"9464x\": the port is a number from 0 to 65535"},
          Case{{"--station", ""}, "--station needs a name"},
          Case{{"--bogus"}, "unknown option \"--bogus\" (see --help)"},
          Case{{"--match"}, "option --match needs a value"}}) {
        // The program name goes in front because the parser takes a full argument list, as main
        // gets it.
        EXPECT_EQ(ParseStationWindowOptions(QStringList{"tessaro-station"} + c.args).error, c.error)
            << c.args.join(' ').toStdString();
    }
}

// Blocks until the program ends, 20 s at most. A timeout is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value. Output is read only after the end, so it is
// complete.
int RunProgram(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr) {
    QProcess p;
    p.start(QStringLiteral(TESSARO_STATION_PROGRAM), args);
    EXPECT_TRUE(p.waitForFinished(20000));
    if (out) *out = p.readAllStandardOutput();
    if (err) *err = p.readAllStandardError();
    return p.exitCode();
}

TEST(StationProgram, HelpVersionAndAWrongOption) {
    QByteArray out, err;
    EXPECT_EQ(RunProgram({"--help"}, &out), 0);
    EXPECT_TRUE(out.contains("--retries N")) << out.toStdString();
    EXPECT_EQ(RunProgram({"--help-all"}, &out), 0);
    EXPECT_TRUE(out.contains("-platform")) << out.toStdString();
    EXPECT_EQ(RunProgram({"--version"}, &out), 0);
    EXPECT_TRUE(out.startsWith("tessaro-station ")) << out.toStdString();
    // Wrong options exit with 2; a failure while starting up, as in the metrics test below, exits
    // with 1.
    EXPECT_EQ(RunProgram({"--retries", "x"}, nullptr, &err), 2);
    EXPECT_EQ(err, "tessaro-station: --retries needs a number from 0 to 9, not \"x\"\n");
    QTemporaryDir dir;
    // The folder is new and empty, so the file "none" cannot exist in it.
    EXPECT_EQ(RunProgram({"--slots", dir.filePath("none")}, nullptr, &err), 2);
    EXPECT_TRUE(err.contains("cannot read the slots file")) << err.toStdString();
}

// A metrics port another program holds ends the window's program before it shows, saying why.
TEST(StationProgram, AMetricsPortTakenEndsTheProgramAtItsStart) {
    QTcpServer taken;
    // Port 0 lets the system pick a free port. The listener stays open until the test ends, so the
    // port is still held when the program tries it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display is needed this way, and the temporary folders keep the user's own settings and
    // state out of the test.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_STATE_HOME", home.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TESSARO_STATION_PROGRAM), {"--metrics", QString::number(taken.serverPort())});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains(
        QStringLiteral("tessaro-station: the metrics cannot be served at 127.0.0.1:%1: ")
            .arg(taken.serverPort())
            .toUtf8()));
}

TEST(StationProgram, SigtermClosesTheWindowCleanly) {
    // The ports folder stays empty, so --latest finds no device to update.
    QTemporaryDir home, ports;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_STATE_HOME", home.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TESSARO_STATION_PROGRAM), {"--latest", "--ports-from", "dir:" + ports.path()});
    ASSERT_TRUE(p.waitForStarted());
    // False here means still running after 1.5 s. The wait also gives the program time to set up
    // its signal handling; a SIGTERM before that would end it by the default action.
    EXPECT_FALSE(p.waitForFinished(1500)) << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    // A process ended by the signal itself would be reported as CrashExit, so this shows the
    // program caught it and left by its own exit.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // The shell convention for an end by signal: 128 + 15 = 143.
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(p.readAllStandardError().contains("SIGTERM: stopping the station and closing"));
}

} // namespace
