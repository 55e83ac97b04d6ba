// tessaro-update run as a program against simulated devices on real pseudo-terminals.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CliProcess.h"
#include "PtyPair.h"
#include "SimDevice.h"

// Under the thread sanitizer: the tests start the program (fork, then exec at once) while simulated
// devices run their threads in this process.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}

namespace {

QString PortEntry(int number, const sim::TessaroSim& device) {
    return QStringLiteral("--port=COM%1=%2").arg(number).arg(QString::fromStdString(device.SlavePath()));
}

// One device per scenario, all scenarios at once; each run's result and exit status.
TEST(TessaroUpdate, ScenarioTableGivesResultAndExitStatus) {
    struct Case {
        const char* name;
        std::function<void(sim::SimOptions&)> setUp;
        QString file;
        const char* result;
        int exitCode;
        const char* messageSays = ""; // a part of the report's message
    };
    const std::vector<Case> cases = {
        {"accepted", [](sim::SimOptions&) {}, "1808D", "accepted", 0},
        {"refused", [](sim::SimOptions& o) { o.update = sim::UpdateAnswer::Refuse; }, "1808D", "refused", 3},
        {"silent", [](sim::SimOptions& o) { o.update = sim::UpdateAnswer::Silent; }, "1808D", "no-answer", 6},
        {"no card", [](sim::SimOptions& o) { o.cardState = sim::CardState::NoCard; }, "1808D", "no-card", 5},
        {"card busy", [](sim::SimOptions& o) { o.cardState = sim::CardState::Busy; }, "1808D", "card-busy",
         5},
        // The fifth command line is "SD PST": the device goes away there.
        {"hang-up mid-run", [](sim::SimOptions& o) { o.hangupAfterCommands = 5; }, "1808D", "lost", 7},
        // The seventh, the empty line after "SD UPD ...": the device had accepted the update.
        {"hang-up after the answer", [](sim::SimOptions& o) { o.hangupAfterCommands = 7; }, "1808D",
         "accepted", 0},
        // 1808E is a name a device may list, but this card does not have it.
        {"name not listed", [](sim::SimOptions&) {}, "1808E", "not-listed", 4},
        // The copy of "SD UPD ..." sent back reads like an acceptance, but it is no answer.
        {"echo, silent",
         [](sim::SimOptions& o) {
             o.echo = true;
             o.update = sim::UpdateAnswer::Silent;
         },
         "1808D   .KRV", "no-answer", 6},
        // Only the first 256 bytes are a reply; the tail alone would read "OK UPDATE".
        {"long refusal",
         [](sim::SimOptions& o) {
             o.update = sim::UpdateAnswer::Refuse;
             o.refuseText = sim::LongRefusal(265);
         },
         "1808D", "refused", 3},
        {"answers late in the window", [](sim::SimOptions& o) { o.replyDelayMs = 150; }, "1808D", "accepted",
         0},
        // A refusal in the reply window stands, whatever the device says after it: in the window,
        // or to the closing empty line.
        {"refusal, then an acceptance in the window",
         [](sim::SimOptions& o) {
             o.update = sim::UpdateAnswer::Refuse;
             o.linesAfter = {{"SD UPD 1808D   .KRV", 100, "OK UPDATE"}};
         },
         "1808D", "refused", 3, "also answered \"OK UPDATE\""},
        {"refusal, then an acceptance to the closing line",
         [](sim::SimOptions& o) {
             o.update = sim::UpdateAnswer::Refuse;
             o.linesAfter = {{"", 0, "OK UPDATE"}};
         },
         "1808D", "refused", 3, "also answered \"OK UPDATE\""},
        // "OK UPDATE" 350 ms after "SD PST": after its reply window, before the update command has
        // gone out. It cannot be the answer to a command the device has not been sent.
        {"acceptance before the update command",
         [](sim::SimOptions& o) {
             o.update = sim::UpdateAnswer::Silent;
             o.linesAfter = {{"SD PST", 350, "OK UPDATE"}};
         },
         "1808D", "no-answer", 6, "\"OK UPDATE\" came before the update command was sent"},
    };
    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        sim::SimOptions options;
        cases[i].setUp(options);
        devices.push_back(StartDevice(options));
        const int number = 200 + static_cast<int>(i);
        runs.push_back(std::make_unique<CliProcess>(
            QStringList{"update", "--yes", "--json", "--file", cases[i].file,
                        PortEntry(number, *devices.back()), QStringLiteral("COM%1").arg(number)}));
    }
    // A port that cannot be opened.
    CliProcess missing({"update", "--yes", "--json", "--latest", "/dev/tessaro-update-test-no-such-port"});

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const CliResult o = runs[i]->Wait();
        EXPECT_EQ(o.exitCode, cases[i].exitCode) << o.err.constData();
        ASSERT_EQ(o.json.size(), 1) << o.out.constData();
        EXPECT_TRUE(o.allLinesJson);
        EXPECT_EQ(o.json[0]["result"].toString().toStdString(), cases[i].result);
        EXPECT_EQ(o.json[0]["port"].toString(), QStringLiteral("COM%1").arg(200 + i));
        EXPECT_TRUE(o.json[0]["message"].toString().contains(QString::fromUtf8(cases[i].messageSays)))
            << o.json[0]["message"].toString().toStdString();
        // What the serial layer said about the device is in its report, not on standard error.
        const QString lostNote = QStringLiteral("serial port %1: device disconnected")
                                     .arg(QString::fromStdString(devices[i]->SlavePath()));
        // (A device that hung up after it answered keeps its answer as the result, and the note.)
        const bool hungUp = std::string_view(cases[i].name).starts_with("hang-up");
        EXPECT_EQ(o.json[0]["notes"].toArray().contains(lostNote), hungUp)
            << QJsonDocument(o.json[0]["notes"].toArray()).toJson().constData();
        EXPECT_FALSE(o.err.contains("device disconnected")) << o.err.constData();
    }
    const CliResult o = missing.Wait();
    EXPECT_EQ(o.exitCode, 8);
    ASSERT_EQ(o.json.size(), 1);
    EXPECT_EQ(o.json[0]["result"].toString(), "cannot-open");
    EXPECT_TRUE(o.json[0]["message"].toString().contains("Can not open the COM port"));
    // The reason is the message; it is neither repeated as a note nor printed beside the report.
    EXPECT_TRUE(o.json[0]["notes"].toArray().isEmpty());
    EXPECT_FALSE(o.err.contains("Can not open the COM port")) << o.err.constData();
}

// Several devices in one run: each its own result, the most serious one the exit status, and the
// device that went away delays nobody.
TEST(TessaroUpdate, MixedDevicesInOneRunEachGetTheirOwnResult) {
    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    sim::SimOptions noCard;
    noCard.cardState = sim::CardState::NoCard;
    sim::SimOptions hangsUp;
    hangsUp.hangupAfterCommands = 2; // during the Get DIR run
    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    devices.push_back(StartDevice());
    devices.push_back(StartDevice(refusing));
    devices.push_back(StartDevice(noCard));
    devices.push_back(StartDevice(hangsUp));
    QStringList args{"update", "--yes", "--json", "--latest"};
    for (int i = 0; i < 4; ++i)
        args << PortEntry(210 + i, *devices[static_cast<size_t>(i)]) << QStringLiteral("COM%1").arg(210 + i);
    const auto started = std::chrono::steady_clock::now();
    CliResult o = CliProcess(args).Wait();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(o.exitCode, 7) << o.err.constData(); // lost outranks no-card and refused
    ASSERT_EQ(o.json.size(), 4) << o.out.constData();
    // Each line comes when its device is finished: the device that went away first.
    EXPECT_EQ(o.json[0]["port"].toString(), "COM213");
    std::sort(o.json.begin(), o.json.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a["port"].toString() < b["port"].toString();
    });
    const QStringList expected = {"accepted", "refused", "no-card", "lost"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(o.json[i]["port"].toString(), QStringLiteral("COM%1").arg(210 + i));
        EXPECT_EQ(o.json[i]["result"].toString().toStdString(), expected[i].toStdString());
    }
    EXPECT_EQ(o.json[0]["file"].toString(), "A000    .KRV"); // the latest by ordinal order
    EXPECT_EQ(o.json[1]["file"].toString(), "A000    .KRV");
    EXPECT_EQ(o.json[2]["file"].toString(), "");
    // All at once: about one device's run (6.4 s), far from four after each other.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 12000);
    // The devices that stayed got the full update run.
    EXPECT_EQ(devices[0]->TranscriptSoFar().CommandTexts().size(), 7u);
    EXPECT_EQ(devices[1]->TranscriptSoFar().CommandTexts().size(), 7u);
}

// --verify: after "accepted" each device is waited for on its own and its version read again. One
// comes back with a new version, one falls silent after accepting and is reported not-back (exit 10); a
// third, in a run of its own, shows the versions on the plain line.
TEST(TessaroUpdate, VerifyReadsTheVersionAgainOrReportsNotBack) {
    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    for (int i = 0; i < 3; ++i)
        devices.push_back(StartDevice());
    CliProcess json({"update", "--yes", "--json", "--latest", "--verify", "--verify-timeout", "10s",
                     PortEntry(240, *devices[0]), "COM240", PortEntry(241, *devices[1]), "COM241"});
    CliProcess plain(
        {"update", "--yes", "--file", "1808D", "--verify", PortEntry(242, *devices[2]), "COM242"});
    // Seven command lines make the whole update run; the acceptance is the answer to the sixth.
    for (const auto& device : devices)
        ASSERT_TRUE(device->WaitForCommands(7, std::chrono::seconds(20)));
    devices[0]->SetVersionText("2.11");
    devices[1]->SetReplyDelay(std::chrono::minutes(10)); // silent from now on
    devices[2]->SetVersionText("2.12");

    const CliResult o = json.Wait(60000);
    EXPECT_EQ(o.exitCode, 10) << o.err.constData(); // not-back outranks success
    ASSERT_EQ(o.json.size(), 2) << o.out.constData();
    EXPECT_EQ(o.json[0]["result"].toString(), "accepted");
    EXPECT_EQ(o.json[0]["verify"].toString(), "back");
    EXPECT_EQ(o.json[0]["version_before"].toString(), "2.10");
    EXPECT_EQ(o.json[0]["version_after"].toString(), "2.11");
    EXPECT_EQ(o.json[0]["file"].toString(), "A000    .KRV");
    EXPECT_EQ(o.json[1]["port"].toString(), "COM241");
    EXPECT_EQ(o.json[1]["result"].toString(), "not-back");
    EXPECT_EQ(o.json[1]["verify"].toString(), "not-back");
    EXPECT_EQ(o.json[1]["version_before"].toString(), "2.10");
    EXPECT_EQ(o.json[1]["version_after"].toString(), "");
    EXPECT_EQ(o.json[1]["message"].toString(),
              "accepted the update, then did not answer again within 10.0 s");
    // The device that came back was read once more: VR first.
    const QStringList commands = [&] {
        QStringList list;
        for (const std::string& c : devices[0]->TranscriptSoFar().CommandTexts())
            list.append(QString::fromStdString(c));
        return list;
    }();
    ASSERT_GT(commands.size(), 8);
    EXPECT_EQ(commands.mid(7, 2), (QStringList{"", "VR"}));

    const CliResult p = plain.Wait(60000);
    EXPECT_EQ(p.exitCode, 0) << p.err.constData();
    EXPECT_TRUE(p.out.startsWith("COM242 "));
    EXPECT_TRUE(p.out.contains(" accepted version=\"2.10\" now=\"2.12\" file=\"1808D   .KRV\" "))
        << p.out.constData();
}

// Ctrl-C while a device is being verified: its update stands (accepted), its check is not-checked and
// it is named as unfinished; the run ends with 130 at once, not at the end of the time limit.
TEST(TessaroUpdate, InterruptDuringVerifyLeavesItNotChecked) {
    const auto device = StartDevice();
    CliProcess run(
        {"update", "--yes", "--json", "--file", "1808D", "--verify", PortEntry(245, *device), "COM245"});
    ASSERT_TRUE(device->WaitForCommands(7, std::chrono::seconds(20)));
    device->SetReplyDelay(std::chrono::minutes(10)); // silent from now on
    ASSERT_TRUE(device->WaitForCommands(8, std::chrono::seconds(10))) << "the version is asked for again";
    run.Interrupt();
    const CliResult o = run.Wait(10000);
    EXPECT_EQ(o.exitCode, 130) << o.err.constData();
    ASSERT_EQ(o.json.size(), 1) << o.out.constData();
    EXPECT_EQ(o.json[0]["result"].toString(), "accepted");
    EXPECT_EQ(o.json[0]["verify"].toString(), "not-checked");
    EXPECT_EQ(o.json[0]["version_before"].toString(), "2.10");
    EXPECT_EQ(o.json[0]["version_after"].toString(), "");
    EXPECT_TRUE(o.err.contains("left unfinished: COM245")) << o.err.constData();
}

// What one device receives is what the window sends for a Get DIR and then an update: the same
// bytes, and the commands at the sequencer's times (never early; 400 ms from a command with the
// option text "[1](100)" to the next, 3100 ms after "SD DIR").
TEST(TessaroUpdate, WireTrafficOfOneDeviceIsTheWindows) {
    auto device = StartDevice();
    const CliResult o =
        CliProcess({"update", "--yes", "--json", "--file", "1808D", PortEntry(220, *device), "COM220"})
            .Wait();
    ASSERT_EQ(o.exitCode, 0) << o.err.constData();
    const sim::Transcript transcript = device->TranscriptSoFar();
    // The window's Get DIR run, then its update run with the name field 1808D.
    EXPECT_EQ(transcript.ReceivedBytes(),
              std::string("\r\nVR\r\nSD DIR\r\n\r\n") + "SD PST\r\nSD UPD 1808D   .KRV\r\n\r\n");
    ASSERT_EQ(transcript.commands.size(), 7u);
    const auto ms = [&](size_t i) {
        return std::chrono::duration<double, std::milli>(transcript.commands[i].at -
                                                         transcript.commands[i - 1].at)
            .count();
    };
    // The device stamps a line when its end arrives, after the transmit thread and the
    // pseudo-terminal: a few milliseconds early at most, and late by however long a busy
    // machine holds those threads. The sender's own stamps are exact. The upper bound is
    // loose enough for a loaded machine and still tells a step that waited twice.
    const double nominal[] = {0, 400, 400, 3100};
    constexpr double kLateAtMost = 300;
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_GE(ms(i), nominal[i] - 10) << "command " << i;
        EXPECT_LE(ms(i), nominal[i] + kLateAtMost) << "command " << i;
    }
    // The update run: the port closed and opened again, then 400 ms steps.
    EXPECT_GE(ms(4), 300 + 300 + 100 + 100 - 10); // window, close, open, arm
    for (size_t i = 5; i <= 6; ++i) {
        EXPECT_GE(ms(i), 390) << "command " << i;
        EXPECT_LE(ms(i), 400 + kLateAtMost) << "command " << i;
    }
    // No command went out before its time in the sequencer's schedule.
    ASSERT_EQ(o.json.size(), 1);
    const QJsonArray sent = o.json[0]["sent"].toArray();
    ASSERT_EQ(sent.size(), 7);
    for (const QJsonValue& s : sent)
        EXPECT_GE(s.toObject()["at_ms"].toDouble(), s.toObject()["nominal_ms"].toDouble() - 1.0);
}

// --json: only JSON on standard output, one object per device with the documented fields.
TEST(TessaroUpdate, JsonCarriesTheFields) {
    auto device = StartDevice();
    const QString path = QString::fromStdString(device->SlavePath());
    const CliResult dir = CliProcess({"dir", "--all", "--json", PortEntry(230, *device), path}).Wait();
    ASSERT_EQ(dir.exitCode, 0) << dir.err.constData();
    ASSERT_TRUE(dir.allLinesJson);
    ASSERT_EQ(dir.json.size(), 1);
    const QJsonObject d = dir.json[0];
    EXPECT_EQ(d["port"].toString(), "COM230"); // a path given as PORT takes its listed number
    EXPECT_EQ(d["path"].toString(), path);
    EXPECT_EQ(d["result"].toString(), "listed");
    EXPECT_EQ(d["version"].toString(), "2.10");
    // --all: every .KRV file, also those below the release.
    const QJsonArray files = d["files"].toArray();
    EXPECT_EQ(files.size(), 9);
    EXPECT_TRUE(files.contains("0999    .KRV"));
    EXPECT_FALSE(files.contains("1900    .krv"));
    for (const char* key : {"manufacturer", "product", "serial", "vid_pid", "by_id", "usb_port"})
        EXPECT_TRUE(d["usb"].toObject().contains(key)) << key;
    const QJsonArray sent = d["sent"].toArray();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[1].toObject()["command"].toString(), "VR");
    EXPECT_GE(sent[1].toObject()["at_ms"].toDouble(), sent[1].toObject()["nominal_ms"].toDouble());
    EXPECT_NEAR(sent[2].toObject()["nominal_ms"].toDouble() - sent[1].toObject()["nominal_ms"].toDouble(),
                400, 0.01);
    const QJsonArray answers = d["answers"].toArray();
    ASSERT_FALSE(answers.isEmpty());
    EXPECT_EQ(answers[0].toObject()["line"].toString(), "VR 2.10");
    EXPECT_GT(answers[0].toObject()["at_ms"].toDouble(), sent[1].toObject()["at_ms"].toDouble());
    EXPECT_EQ(answers.last().toObject()["line"].toString(), "SD DIR ---");
    EXPECT_FALSE(d.contains("file") && !d["file"].toString().isEmpty());
}

// Ctrl-C, SIGTERM, or SIGHUP from a terminal that closed: every session stops, every port is closed,
// and the unfinished devices are reported.
TEST(TessaroUpdate, InterruptStopsEveryDeviceAndReportsThem) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        std::vector<std::unique_ptr<sim::TessaroSim>> devices;
        QStringList args{"update", "--yes", "--json", "--latest"};
        for (int i = 0; i < 2; ++i) {
            devices.push_back(StartDevice());
            args << PortEntry(240 + i, *devices.back()) << QStringLiteral("COM%1").arg(240 + i);
        }
        CliProcess run(args);
        ASSERT_TRUE(devices[0]->WaitForCommands(3, std::chrono::seconds(10)));
        ASSERT_TRUE(devices[1]->WaitForCommands(3, std::chrono::seconds(10)));
        const auto stopped = std::chrono::steady_clock::now();
        run.Signal(signalNumber);
        const CliResult o = run.Wait(10000);
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_EQ(o.exitCode, 130);
        ASSERT_EQ(o.json.size(), 2) << o.out.constData();
        for (const QJsonObject& d : o.json) {
            EXPECT_EQ(d["result"].toString(), "interrupted");
            EXPECT_TRUE(d["message"].toString().contains("SD DIR")) << d["message"].toString().toStdString();
        }
        EXPECT_TRUE(o.err.contains("left unfinished: COM240")) << o.err.constData();
        // Stopped at once, not at the end of the 3-second window of "SD DIR".
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
        // Nothing more went out after the stop.
        EXPECT_EQ(devices[0]->TranscriptSoFar().CommandTexts().size(), 3u);
    }
}

TEST(TessaroUpdate, WrongCommandLinesAreUsageErrors) {
    const QList<QStringList> cases = {
        {},
        {"frobnicate"},
        {"dir"},
        {"update", "--yes", "COM1"},
        {"update", "--yes", "--latest", "--file", "1808D", "COM1"},
        {"dir", "--simulate", "0"},
        {"dir", "--bogus", "COM1"},
        {"dir", "--port", "COM0=/dev/null", "COM1"},
        {"dir", "COM1", "COM1"},
        {"ports", "COM1"},
        {"dir", "--latest", "COM1"},
        // An update without --yes asks on a terminal, and here there is none.
        {"update", "--latest", "/dev/null"},
    };
    for (const QStringList& args : cases) {
        const CliResult o = CliProcess(args).Wait();
        EXPECT_EQ(o.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(o.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_EQ(o.err.count('\n'), 1) << o.err.constData();
    }
    const CliResult help = CliProcess({"--help"}).Wait();
    EXPECT_EQ(help.exitCode, 0);
    for (const char* code : {"  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  7 ", "  8 ", "  9 ", "  130 "})
        EXPECT_TRUE(help.out.contains(code)) << code;
}

// "--help" after a command is that command's help, wherever it stands; before none, the whole.
TEST(TessaroUpdate, HelpAfterACommandIsThatCommandsOwn) {
    const CliResult whole = CliProcess({"--help"}).Wait();
    ASSERT_EQ(whole.exitCode, 0);
    EXPECT_TRUE(whole.out.contains("\n  tessaro-update station ") &&
                whole.out.contains("\n  tessaro-update dir "));
    for (const QStringList& args : QList<QStringList>{{"station", "--help"}, {"-h", "station", "--latest"}}) {
        const CliResult own = CliProcess(args).Wait();
        EXPECT_EQ(own.exitCode, 0) << own.err.constData();
        EXPECT_TRUE(own.out.startsWith("Usage:\n  tessaro-update station (")) << own.out.constData();
        EXPECT_FALSE(own.out.contains("tessaro-update history")) << own.out.constData();
        EXPECT_TRUE(own.out.contains("--ports-from SOURCE"));
        EXPECT_FALSE(own.out.contains("--since"));
    }
    const CliResult history = CliProcess({"history", "--help"}).Wait();
    EXPECT_EQ(history.exitCode, 0);
    EXPECT_TRUE(history.out.startsWith("Usage:\n  tessaro-update history ")) << history.out.constData();
    EXPECT_TRUE(history.out.contains("--since T, --until T"));
    EXPECT_FALSE(history.out.contains("--ports-from"));
    // An unknown command's help is the whole, as before.
    EXPECT_EQ(CliProcess({"frobnicate", "--help"}).Wait().out, whole.out);
}

TEST(TessaroUpdate, PortsListsTheHandGivenEntryWithItsPath) {
    const CliResult o = CliProcess({"ports", "--json", "--port", "COM77=/dev/tessaro-test"}).Wait();
    ASSERT_EQ(o.exitCode, 0) << o.err.constData();
    ASSERT_TRUE(o.allLinesJson);
    ASSERT_FALSE(o.json.isEmpty());
    // Entries given by hand come last, as in the window's list.
    EXPECT_EQ(o.json.last()["port"].toString(), "COM77");
    EXPECT_EQ(o.json.last()["path"].toString(), "/dev/tessaro-test");
    EXPECT_TRUE(o.json.last()["usb"].isObject());
}

// Results that cannot be written are an error of their own, not a silent success.
TEST(TessaroUpdate, ResultsThatCannotBeWrittenEndWithStatus9) {
    const QList<QStringList> cases = {
        {"dir", "--json", "--simulate", "1"},
        {"dir", "--simulate", "1"},
        {"ports", "--json", "--port", "COM77=/dev/tessaro-test"},
        {"ports", "--port", "COM77=/dev/tessaro-test"},
        {"--help"},
        {"--version"},
    };
    for (const QStringList& args : cases) {
        const CliResult o = CliProcess(args, {.outputFile = "/dev/full"}).Wait();
        EXPECT_EQ(o.exitCode, 9) << args.join(' ').toStdString();
        EXPECT_TRUE(o.err.contains("cannot write the results to standard output: No space left on device"))
            << args.join(' ').toStdString() << ": " << o.err.constData();
    }
    // The same runs to a file that takes them succeed.
    QTemporaryDir dir;
    const CliResult fine =
        CliProcess({"dir", "--json", "--simulate", "1"}, {.outputFile = dir.filePath("out.json")}).Wait();
    EXPECT_EQ(fine.exitCode, 0) << fine.err.constData();
}

// The live view on a real terminal of 40 columns and 6 rows, with more devices than rows: no line
// wider than the window, the cursor never moved above the view's first line, the rest summed up;
// after the window is made narrower (SIGWINCH) the lines fit the new width. A dumb terminal gets no
// cursor codes at all.
TEST(TessaroUpdate, LiveViewFitsTheTerminalAndFollowsItsSize) {
    struct Case {
        const char* term;
        bool dumb;
    };
    for (const Case c : {Case{"xterm", false}, Case{"dumb", true}}) {
        PtyPair terminal;
        ASSERT_TRUE(terminal.Ok());
        winsize size{};
        size.ws_col = 40;
        size.ws_row = 6;
        ASSERT_EQ(::ioctl(terminal.Master(), TIOCSWINSZ, &size), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TERM", c.term);
        CliProcess run({"dir", "--simulate", "8"},
                       {.outputFile = QString::fromStdString(terminal.SlavePath()), .environment = env});
        ASSERT_TRUE(run.process.waitForStarted());
        std::string screen;
        size_t resizedAt = std::string::npos;
        const auto started = std::chrono::steady_clock::now();
        while (run.process.state() != QProcess::NotRunning &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
            screen += terminal.Read(1 << 16, 100);
            run.process.waitForFinished(10);
            if (resizedAt == std::string::npos && screen.find("more devices") != std::string::npos &&
                std::chrono::steady_clock::now() - started > std::chrono::milliseconds(1000)) {
                size.ws_col = 24;
                ASSERT_EQ(::ioctl(terminal.Master(), TIOCSWINSZ, &size), 0);
                ::kill(static_cast<pid_t>(run.process.processId()), SIGWINCH);
                resizedAt = screen.size();
            }
        }
        screen += terminal.Read(1 << 16, 200);
        const CliResult o = run.Wait();
        EXPECT_EQ(o.exitCode, 0) << c.term << ": " << o.err.constData();
        const QString text = QString::fromStdString(screen);
        // The view ends where the final table begins.
        const qsizetype table = text.indexOf(QStringLiteral("PORT "));
        ASSERT_GT(table, 0) << c.term;
        const QRegularExpression codes(QStringLiteral("\x1b\\[\\d*[A-Za-z]"));
        // The lines each redraw (from one carriage return to the next) leaves, cut to `columns`. A
        // device's result line ("... time=4.7s") is written whole above the view when it finishes,
        // once, and never drawn over.
        const auto expectFits = [&](const QString& part, int columns) {
            QString plain = part;
            plain.remove(codes).remove(u'\r');
            for (const QString& line : plain.split(u'\n')) {
                if (line.contains(QStringLiteral(" listed version=")) &&
                    line.contains(QStringLiteral(" time=")))
                    continue;
                EXPECT_LT(line.size(), columns) << c.term << ": " << line.toStdString();
            }
        };
        if (c.dumb) {
            EXPECT_FALSE(text.contains(u'\x1b')) << c.term;
            EXPECT_FALSE(text.contains(u'\r')) << c.term;
            expectFits(text.left(table), 40);
            EXPECT_EQ(text.left(table).count(QStringLiteral(" listed version=")), 8) << c.term;
            continue;
        }
        ASSERT_NE(resizedAt, std::string::npos) << "the view never summed up the devices it had no room for";
        const QString before = QString::fromStdString(screen.substr(0, resizedAt));
        EXPECT_TRUE(before.contains(QStringLiteral("... and 4 more devices")));
        const QRegularExpression up(QStringLiteral("\x1b\\[(\\d+)A"));
        for (auto it = up.globalMatch(text.left(table)); it.hasNext();)
            EXPECT_LE(it.next().captured(1).toInt(), 5);
        expectFits(before, 40);
        // After the resize: the frame that may have been under way is skipped, every later one fits.
        QString after = QString::fromStdString(screen.substr(resizedAt));
        after = after.left(after.indexOf(QStringLiteral("PORT ")));
        QStringList frames = after.split(u'\r');
        ASSERT_GE(frames.size(), 3) << "no redraw after the resize";
        frames = frames.mid(2);
        expectFits(frames.join(QString()), 24);
        EXPECT_EQ(text.left(table).count(QStringLiteral(" listed version=")), 8) << c.term;
    }
}

// Two names of one device run two sessions on it: refused before any port is opened.
TEST(TessaroUpdate, OneDeviceGivenTwiceByAnyNameIsAUsageError) {
    const auto device = StartDevice();
    const QString slave = QString::fromStdString(device->SlavePath());
    QTemporaryDir dir;
    const QString link = dir.filePath("tessaro");
    ASSERT_TRUE(QFile::link(slave, link));
    struct Case {
        QStringList args;
        QString err;
    };
    const QList<Case> cases = {
        {{"dir", "--port", "COM9=" + slave, "--port", "COM10=" + slave, "COM9", "COM10"},
         "COM9 (" + slave + ") and COM10 (" + slave + ") are one device, given twice"},
        {{"dir", "--port", "COM9=" + slave, "COM9", link}, "COM9 (" + slave + ") and COM"},
        {{"dir", slave, link}, ") are one device, given twice"},
        {{"dir", "--port", "COM9=" + link, "--port", "COM10=" + slave, "COM10", "COM9"},
         "COM10 (" + slave + ") and COM9 (" + link + ") are one device, given twice"},
        {{"dir", "--port", "COM9=" + slave, "--port", "COM9=" + link, "COM9"},
         "--port COM9 is given twice (\"" + slave + "\" and \"" + link + "\")"},
    };
    for (const Case& c : cases) {
        const CliResult o = CliProcess(c.args).Wait();
        EXPECT_EQ(o.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(o.err).contains(c.err)) << o.err.constData();
        EXPECT_EQ(o.err.count('\n'), 1) << o.err.constData();
    }
    // Nothing reached the device.
    EXPECT_TRUE(device->TranscriptSoFar().ReceivedBytes().empty());
    // Distinct devices still run side by side.
    const auto other = StartDevice();
    const CliResult two =
        CliProcess({"dir", "--json", slave, QString::fromStdString(other->SlavePath())}).Wait();
    EXPECT_EQ(two.exitCode, 0) << two.err.constData();
    EXPECT_EQ(two.json.size(), 2);
}

// --simulate takes 1 to 255, but only as many as there are free port numbers (the ports of the
// system and those given take theirs): the message says so before any simulated device starts.
// A port number is only what a device is shown with: devices past the last free one run all the same,
// shown without a number.
TEST(TessaroUpdate, SimulatedDevicesBeyondTheFreePortNumbersRunWithoutANumber) {
    QStringList args{"dir", "--json", "--simulate", "2"};
    for (int n = 1; n <= 255; ++n)
        args << "--port" << QStringLiteral("COM%1=/nonexistent/port%1").arg(n);
    const CliResult o = CliProcess(args).Wait(60000);
    EXPECT_EQ(o.exitCode, 0) << o.err.constData();
    ASSERT_EQ(o.json.size(), 2) << o.out.constData();
    for (const QJsonObject& d : o.json) {
        EXPECT_EQ(d["result"].toString(), "listed") << d["message"].toString().toStdString();
        EXPECT_TRUE(d["path"].toString().startsWith("/dev/pts/")) << d["path"].toString().toStdString();
        EXPECT_EQ(d["port"].toString(), "") << "every number is taken: shown with none";
    }

    const CliResult range = CliProcess({"dir", "--simulate", "1001"}).Wait();
    EXPECT_EQ(range.exitCode, 2);
    EXPECT_TRUE(range.err.contains("from 1 to 1000")) << range.err.constData();
}

} // namespace
