// tessaro-update's ports from standard input, file names and per-device output, run as a program
// against simulated devices on real pseudo-terminals.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QRegularExpression>

#include "CliProcess.h"
#include "SimDevice.h"

namespace {

QString PathOf(const sim::TessaroSim& device) {
    return QString::fromStdString(device.SlavePath());
}

// PORT "-": the ports one per line on standard input, in the place of the "-", comments and blank
// lines skipped (--quiet: the results in the order of the ports).
TEST(TessaroUpdateInput, PortsComeFromStandardInputInTheirOrder) {
    auto first = StartDevice();
    auto second = StartDevice();
    auto third = StartDevice();
    const QByteArray list = "# line 4\r\n  COM180\r\n\n" + PathOf(*second).toLocal8Bit() + "\n";
    const CliResult r =
        CliProcess({"dir", "--json", "--quiet", "--port", "COM180=" + PathOf(*first), "-", PathOf(*third)},
                   {.input = list})
            .Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_EQ(r.json.size(), 3) << r.out.constData();
    EXPECT_EQ(r.json[0]["port"].toString(), "COM180");
    EXPECT_EQ(r.json[1]["path"].toString(), PathOf(*second));
    EXPECT_EQ(r.json[2]["path"].toString(), PathOf(*third));
    for (const QJsonObject& d : r.json)
        EXPECT_EQ(d["result"].toString(), "listed");

    // An empty list runs nothing; a port on the list and among the arguments is given twice, and a
    // line that is no port is named: each before any port is opened.
    const CliResult empty = CliProcess({"dir", "-"}, {.input = "# nothing today\n\n"}).Wait();
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.err.contains("no PORT came on standard input")) << empty.err.constData();
    const CliResult twice =
        CliProcess({"dir", PathOf(*first), "-"}, {.input = PathOf(*first).toLocal8Bit() + "\n"}).Wait();
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_TRUE(twice.err.contains("is given twice")) << twice.err.constData();
    const CliResult wrong = CliProcess({"dir", "-"}, {.input = "COM180\nttyUSB0\x1b[2J\n"}).Wait();
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains("\"ttyUSB0\\e[2J\" is neither COM<n> nor a device path"))
        << wrong.err.constData();
    // Only the listing run above reached the first device.
    EXPECT_EQ(first->TranscriptSoFar().ReceivedBytes(), "\r\nVR\r\nSD DIR\r\n\r\n");
}

// --file with the extension is the file; a name no device can list fails at once, before any port
// is opened (here: a device that would answer, and a port that does not exist).
TEST(TessaroUpdateInput, FileNameWithExtensionIsTakenAndANameThatCanNeverMatchFailsFirst) {
    auto device = StartDevice();
    const CliResult r =
        CliProcess({"update", "--yes", "--json", "--file", "1808D.KRV", PathOf(*device)}).Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_EQ(r.json.size(), 1);
    EXPECT_EQ(r.json[0]["result"].toString(), "accepted");
    EXPECT_EQ(r.json[0]["file"].toString(), "1808D   .KRV");
    EXPECT_EQ(device->TranscriptSoFar().CommandTexts().back(), "");
    EXPECT_EQ(device->TranscriptSoFar().CommandTexts().at(5), "SD UPD 1808D   .KRV");

    auto untouched = StartDevice();
    for (const char* name : {"1808D.krv", "README.TXT", "1808B", "1808DX.KRV.KRV"}) {
        const CliResult bad = CliProcess({"update", "--yes", "--json", "--file", name, PathOf(*untouched),
                                          "/dev/tessaro-update-test-no-such-port"})
                                  .Wait();
        EXPECT_EQ(bad.exitCode, 2) << name;
        EXPECT_TRUE(bad.out.isEmpty()) << name;
        EXPECT_TRUE(bad.err.contains(QByteArray("--file \"") + name + "\"")) << bad.err.constData();
    }
    EXPECT_TRUE(untouched->TranscriptSoFar().ReceivedBytes().empty());
}

// Each device's result comes as soon as it is finished, flushed: the device that went away at once is
// reported seconds before the one that runs the whole update, in JSON and in plain lines alike. With
// --quiet the results come at the end, in the order of the ports.
TEST(TessaroUpdateOutput, EachResultComesAsSoonAsItsDeviceIsFinished) {
    for (const char* mode : {"--json", "--plain", "--quiet"}) {
        SCOPED_TRACE(mode);
        sim::SimOptions goesAway;
        goesAway.hangupAfterCommands = 1;
        auto slow = StartDevice();
        auto quick = StartDevice(goesAway);
        QStringList args{"update", "--yes", "--latest", PathOf(*slow), PathOf(*quick)};
        if (QByteArray(mode) == "--json") args << "--json";
        if (QByteArray(mode) == "--quiet")
            args << "--json"
                 << "--quiet";
        CliProcess run(args);
        // Where the slow device's run stood when the first result line came: structure, not timing.
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        std::optional<std::size_t> slowCommandsAtFirstLine;
        while (run.process.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
            run.process.waitForReadyRead(100);
            out += run.process.readAllStandardOutput();
            if (!slowCommandsAtFirstLine && out.contains('\n'))
                slowCommandsAtFirstLine = slow->CommandCount();
        }
        out += run.process.readAllStandardOutput();
        const std::size_t slowCommands = slow->CommandCount();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << out.constData();
        ASSERT_TRUE(slowCommandsAtFirstLine);
        if (QByteArray(mode) == "--quiet") {
            // Nothing before the end: the slow device had had every command.
            EXPECT_EQ(*slowCommandsAtFirstLine, slowCommands);
            EXPECT_TRUE(lines[0].contains("\"result\":\"accepted\"")) << lines[0].constData();
            EXPECT_TRUE(lines[1].contains("\"result\":\"lost\"")) << lines[1].constData();
        } else {
            // The lost device's line, first, while the other device still had commands to go.
            EXPECT_LT(*slowCommandsAtFirstLine, slowCommands);
            EXPECT_TRUE(lines[0].contains("lost")) << lines[0].constData();
            EXPECT_TRUE(lines[1].contains("accepted")) << lines[1].constData();
        }
    }
}

// --json --events: a JSON line for every command sent and every answer, as they happen, before the
// device's result; --verbose: every line sent and received on standard error, escaped, and nothing
// but the results on standard output.
TEST(TessaroUpdateOutput, EventsAndVerboseShowEveryCommandAndAnswer) {
    sim::SimOptions echoing;
    echoing.echo = true;
    echoing.versionText = "2.10\x1b[31m";
    auto device = StartDevice(echoing);
    const CliResult r = CliProcess({"dir", "--json", "--events", "--verbose", "--port",
                                    "COM190=" + PathOf(*device), "COM190"})
                            .Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(r.allLinesJson) << r.out.constData();
    ASSERT_GE(r.json.size(), 2);
    const QJsonObject result = r.json.last();
    EXPECT_EQ(result["result"].toString(), "listed");
    QStringList sent, answers;
    for (qsizetype i = 0; i + 1 < r.json.size(); ++i) {
        const QJsonObject& e = r.json[i];
        EXPECT_EQ(e["port"].toString(), "COM190");
        EXPECT_EQ(e["path"].toString(), PathOf(*device));
        EXPECT_TRUE(e["at_ms"].isDouble());
        if (e["event"].toString() == "sent")
            sent.append(e["command"].toString());
        else if (e["event"].toString() == "answer")
            answers.append(e["line"].toString());
        else
            ADD_FAILURE() << "not an event: " << QJsonDocument(e).toJson().constData();
    }
    EXPECT_EQ(sent, (QStringList{"", "VR", "SD DIR", ""}));
    // The answers are the result's own (the device's copies of the commands are none).
    QStringList resultAnswers;
    for (const QJsonValue& a : result["answers"].toArray())
        resultAnswers.append(a.toObject()["line"].toString());
    EXPECT_EQ(answers, resultAnswers);
    EXPECT_EQ(answers.first(), "VR 2.10\x1b[31m");

    const QString err = QString::fromUtf8(r.err);
    const QRegularExpression tx(R"(^COM190 \d\d:\d\d:\d\d\.\d{3} TX SD DIR$)",
                                QRegularExpression::MultilineOption);
    EXPECT_TRUE(tx.match(err).hasMatch()) << r.err.constData();
    EXPECT_TRUE(err.contains(" RX VR 2.10\\e[31m\n")) << r.err.constData();
    EXPECT_TRUE(err.contains(" RX SD DIR\n")) << r.err.constData(); // the copy, received all the same
    EXPECT_FALSE(r.err.contains('\x1b'));
}

// --record DIR: one file per device, named by its path, with every line sent and received in the
// window's record format, control characters shown as symbols; a folder that cannot be made stops
// the run before any port is opened.
TEST(TessaroUpdateOutput, RecordWritesEachDevicesTrafficToAFileOfItsOwn) {
    sim::SimOptions odd;
    odd.versionText = "2.10\t\x1b[31m";
    auto first = StartDevice();
    auto second = StartDevice(odd);
    QTemporaryDir temp;
    const QString folder = temp.filePath("records");
    const CliResult r = CliProcess({"dir", "--record", folder, PathOf(*first), PathOf(*second)}).Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const auto lines = [&](const sim::TessaroSim& device) {
        QString name = PathOf(device).mid(1).replace(u'/', u'_') + ".log";
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QStringList list = QString::fromUtf8(file.readAll()).split(u'\n');
        list.removeLast();
        return list;
    };
    const QRegularExpression format(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (TX|RX) (.*)$)");
    for (const auto* device : {first.get(), second.get()}) {
        QStringList traffic;
        for (const QString& line : lines(*device)) {
            const auto match = format.match(line);
            EXPECT_TRUE(match.hasMatch()) << line.toStdString();
            traffic.append(match.captured(1) + u' ' + match.captured(2));
        }
        const QString version = device == first.get() ? "VR 2.10" : QStringLiteral("VR 2.10\u2409\u241b[31m");
        ASSERT_GE(traffic.size(), 6) << traffic.join('|').toStdString();
        EXPECT_EQ(traffic.mid(0, 3), (QStringList{"TX ", "TX VR", "RX " + version}));
        EXPECT_EQ(traffic.last(), "TX ");
        EXPECT_TRUE(traffic.contains("RX SD DIR ---"));
    }

    // A record file that stops taking lines (here one that leads to a full device) is said once; the
    // run goes on.
    const QString full = temp.filePath("full");
    ASSERT_TRUE(QDir().mkpath(full));
    ASSERT_TRUE(
        QFile::link("/dev/full", QDir(full).filePath(PathOf(*first).mid(1).replace(u'/', u'_') + ".log")));
    const CliResult failing = CliProcess({"dir", "--json", "--record", full, PathOf(*first)}).Wait();
    EXPECT_EQ(failing.exitCode, 0) << failing.err.constData();
    EXPECT_EQ(failing.err.count("cannot be written"), 1) << failing.err.constData();
    ASSERT_EQ(failing.json.size(), 1);
    EXPECT_EQ(failing.json[0]["result"].toString(), "listed");

    auto untouched = StartDevice();
    QFile plain(temp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const CliResult bad =
        CliProcess({"dir", "--record", temp.filePath("plain/x"), PathOf(*untouched)}).Wait();
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("--record: cannot make the folder")) << bad.err.constData();
    EXPECT_TRUE(untouched->TranscriptSoFar().ReceivedBytes().empty());
}

bool WaitForReply(const sim::TessaroSim& device, const std::string& line) {
    for (int i = 0; i < 300; ++i) {
        for (const std::string& sent : device.TranscriptSoFar().SentTexts(sim::SentKind::Reply))
            if (sent == line) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ctrl-C after the device answered the update command: its answer decides, with a note that the run
// was cut short afterwards. Only a device that had not answered yet is interrupted.
TEST(TessaroUpdateAnswers, AnInterruptAfterTheAnswerKeepsTheAnswer) {
    struct Case {
        const char* name;
        sim::UpdateAnswer answer;
        int replyDelayMs;
        const char* stopAfterReply; // nullptr: stop when the update command arrives, before the answer
        const char* result;
        int exitCode;
    };
    const Case cases[] = {
        {"accepted", sim::UpdateAnswer::Accept, 0, "OK UPDATE", "accepted", 0},
        {"refused", sim::UpdateAnswer::Refuse, 0, "?REFUSED", "refused", 3},
        {"not answered yet", sim::UpdateAnswer::Accept, 250, nullptr, "interrupted", 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options;
        options.update = c.answer;
        options.replyDelayMs = c.replyDelayMs;
        auto device = StartDevice(options);
        CliProcess run({"update", "--yes", "--json", "--file", "1808D", PathOf(*device)});
        if (c.stopAfterReply) {
            ASSERT_TRUE(WaitForReply(*device, c.stopAfterReply));
            std::this_thread::sleep_for(std::chrono::milliseconds(150)); // inside the answer's window
        } else {
            ASSERT_TRUE(device->WaitForCommands(6, std::chrono::seconds(15)));
        }
        run.Interrupt();
        const CliResult r = run.Wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        ASSERT_EQ(r.json.size(), 1) << r.out.constData();
        const QString message = r.json[0]["message"].toString();
        EXPECT_EQ(r.json[0]["result"].toString().toStdString(), c.result) << message.toStdString();
        if (c.stopAfterReply) {
            EXPECT_TRUE(message.contains("cut short")) << message.toStdString();
            EXPECT_FALSE(message.contains("may have reached")) << message.toStdString();
            EXPECT_FALSE(r.err.contains("left unfinished")) << r.err.constData();
        } else {
            EXPECT_TRUE(message.contains("may have reached the device")) << message.toStdString();
            EXPECT_TRUE(r.err.contains("left unfinished")) << r.err.constData();
        }
    }
}

// A refusal in the device's own words, and an answer to VR that carries no version: the report says
// so and quotes the device's line, escaped in the plain line.
TEST(TessaroUpdateAnswers, TheDevicesOwnLineIsQuotedForARefusalAndAnAnswerWithoutVersion) {
    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    refusing.refuseText = "?BATTERY LOW\x1b[5m";
    sim::SimOptions noVersion;
    noVersion.versionReply = "?";
    sim::SimOptions emptyVersion;
    emptyVersion.versionText = "";
    auto a = StartDevice(refusing);
    auto b = StartDevice(noVersion);
    auto c = StartDevice(emptyVersion);
    CliProcess json(
        {"update", "--yes", "--json", "--quiet", "--file", "1808D", PathOf(*a), PathOf(*b), PathOf(*c)});
    const CliResult r = json.Wait();
    ASSERT_EQ(r.json.size(), 3) << r.out.constData();
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.json[0]["result"].toString(), "refused");
    EXPECT_EQ(r.json[0]["message"].toString(), "the device refused the update: \"?BATTERY LOW\x1b[5m\"");
    EXPECT_EQ(r.json[1]["result"].toString(), "accepted");
    EXPECT_EQ(r.json[1]["version"].toString(), "");
    EXPECT_EQ(r.json[1]["message"].toString(), "the answer to VR carries no version: \"?\"");
    EXPECT_EQ(r.json[2]["message"].toString(), "the answer to VR carries no version: \"VR \"");

    // The plain line quotes it escaped.
    const CliResult plain = CliProcess({"dir", PathOf(*b)}).Wait();
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.out.contains("listed")) << plain.out.constData();
    EXPECT_TRUE(plain.out.contains("(the answer to VR carries no version: \"?\")")) << plain.out.constData();
    const CliResult refusal = CliProcess({"update", "--yes", "--file", "1808D", PathOf(*a)}).Wait();
    EXPECT_EQ(refusal.exitCode, 3);
    EXPECT_TRUE(refusal.out.contains("?BATTERY LOW\\e[5m")) << refusal.out.constData();
    EXPECT_FALSE(refusal.out.contains('\x1b'));
}

} // namespace
