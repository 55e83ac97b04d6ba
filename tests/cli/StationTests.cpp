// tessaro-update station run as a program, watching a folder into which simulated devices on real
// pseudo-terminals are plugged (a link appears) and from which they are pulled (the link goes). The
// devices are tessaro-sim programs, each with its transcript: the test itself runs no threads.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "PtyPair.h"

namespace {

// How the station is started beyond its arguments: plain lines instead of JSON, standard output on a
// terminal of the test's, another environment.
struct StationStart {
    bool json = true;
    QString outputTerminal{};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

class StationRun {
public:
    StationRun(const QString& folder, QStringList arguments, const StationStart& start = {}) {
        process_.setProgram(QStringLiteral(TESSARO_UPDATE_PROGRAM));
        process_.setArguments(QStringList{"station", "--ports-from", "dir:" + folder} +
                              (start.json ? QStringList{"--json"} : QStringList{}) + arguments);
        process_.setProcessEnvironment(start.environment);
        if (!start.outputTerminal.isEmpty()) process_.setStandardOutputFile(start.outputTerminal);
        process_.start();
        EXPECT_TRUE(process_.waitForStarted());
        // Ready once it has said what it watches.
        EXPECT_TRUE(WaitFor([&] { return err_.contains("watching folder"); }, 10000)) << err_.toStdString();
    }
    ~StationRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // The JSON lines so far; waits until there are `count`.
    const QList<QJsonObject>& Lines(qsizetype count, int timeoutMs = 20000) {
        EXPECT_TRUE(WaitFor([&] { return lines_.size() >= count; }, timeoutMs))
            << "only " << lines_.size() << " lines; stderr: " << err_.toStdString();
        return lines_;
    }
    // The result lines so far (the lines without "event"); waits until there are `count`.
    QList<QJsonObject> Results(qsizetype count, int timeoutMs = 20000) {
        const auto results = [&] {
            QList<QJsonObject> found;
            for (const QJsonObject& o : lines_)
                if (!o.contains("event")) found.append(o);
            return found;
        };
        EXPECT_TRUE(WaitFor([&] { return results().size() >= count; }, timeoutMs))
            << "only " << results().size() << " results; stderr: " << err_.toStdString();
        return results();
    }
    // A label scanned (typed on the station's standard input, as a scanner does).
    void Scan(const QString& label) {
        process_.write((label + u'\n').toUtf8());
        EXPECT_TRUE(process_.waitForBytesWritten(5000));
    }
    int Stop(int signal) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        WaitFor([&] { return process_.state() == QProcess::NotRunning; }, 20000);
        Read();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QByteArray& Err() const { return err_; }
    // Standard error's lines, each parsed as a JSON object (empty where a line is none).
    QList<QJsonObject> ErrObjects() const {
        QList<QJsonObject> objects;
        for (const QByteArray& line : err_.split('\n'))
            if (!line.isEmpty()) objects.append(QJsonDocument::fromJson(line).object());
        return objects;
    }
    bool AllJson() const { return allJson_; }
    // Waits until standard error has said `text` `times` times.
    bool ErrSays(const QByteArray& text, qsizetype times = 1, int timeoutMs = 10000) {
        return WaitFor([&] { return err_.count(text) >= times; }, timeoutMs);
    }

    // Reads the station's output until `done` holds; false when it did not within the time.
    template <class Pred> bool WaitFor(Pred done, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            process_.waitForReadyRead(50);
            Read();
            if (process_.state() == QProcess::NotRunning) {
                Read();
                return done();
            }
        }
        return true;
    }

private:
    void Read() {
        err_ += process_.readAllStandardError();
        out_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = out_.indexOf('\n')) >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(out_.left(end));
            if (!doc.isObject()) allJson_ = false;
            lines_.append(doc.object());
            out_.remove(0, end + 1);
        }
    }

    QProcess process_;
    QByteArray out_, err_;
    QList<QJsonObject> lines_;
    bool allJson_ = true;
};

// A simulated device, plugged in as `link` (its link is made whole, under a hidden name first).
class Device {
public:
    explicit Device(const QString& link, const QStringList& options = {}) : transcript_(link + ".log") {
        process_.setProgram(QStringLiteral(TESSARO_SIM_PROGRAM));
        process_.setArguments(QStringList{"--link", link, "--transcript", transcript_} + options);
        process_.start();
        EXPECT_TRUE(process_.waitForReadyRead(10000)) << "tessaro-sim did not start";
        slave_ = QString::fromLocal8Bit(process_.readLine()).trimmed().section(u' ', -1);
    }
    ~Device() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    // The terminal the link points to.
    QString Slave() const { return slave_; }
    // How often the device received the command line `text`.
    int Received(const QString& text) const {
        QFile file(transcript_);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        int n = 0;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("CMD") && line.endsWith('"' + text.toUtf8() + '"')) ++n;
        return n;
    }
    int Commands() const {
        QFile file(transcript_);
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count("\nCMD")) : 0;
    }

private:
    QProcess process_;
    QString transcript_;
    QString slave_;
};

QJsonObject LineFor(const QList<QJsonObject>& lines, const QString& path, const QString& result) {
    for (const QJsonObject& o : lines)
        if (o["path"].toString() == path && o["result"].toString() == result) return o;
    ADD_FAILURE() << "no line " << result.toStdString() << " for " << path.toStdString();
    return {};
}

TEST(Station, PlugPullMidRunAndReplugOfAnUpdatedDevice) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString a = folder.filePath("ttyUSB-a"), b = folder.filePath("ttyUSB-b"),
                  c = folder.filePath("ttyACM-c");
    StationRun station(folder.path(), {"--latest", "--yes"});

    Device devA(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Device devB(b);
    Device devC(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(QFile::remove(c)); // pulled while its run goes on

    const QList<QJsonObject>& first = station.Lines(3);
    ASSERT_GE(first.size(), 3);
    EXPECT_EQ(first[0]["result"].toString(), "lost") << "the pulled device ends first, at once";
    EXPECT_EQ(first[0]["path"].toString(), c);
    const QJsonObject lineA = LineFor(first, a, "accepted");
    const QJsonObject lineB = LineFor(first, b, "accepted");
    EXPECT_EQ(lineA["file"].toString(), "A000    .KRV");
    EXPECT_EQ(lineA["version"].toString(), "2.10");
    EXPECT_EQ(lineA["identity"].toString(), "path:" + a);
    EXPECT_EQ(lineA["identity_rule"].toString(), "path");
    EXPECT_FALSE(lineA["host"].toString().isEmpty());
    EXPECT_TRUE(lineA["port"].toString().startsWith("COM"));
    EXPECT_EQ(devA.Received("SD UPD A000    .KRV"), 1);
    EXPECT_EQ(devB.Received("SD UPD A000    .KRV"), 1);

    // A is pulled and plugged back: a path names a place, not a unit, so whatever is plugged there is a
    // new unit and is run (a unit with a USB serial number is remembered: the station core's tests).
    ASSERT_TRUE(QFile::remove(a));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(QFile::link(devA.Slave(), a));
    const QList<QJsonObject>& all = station.Lines(4);
    ASSERT_GE(all.size(), 4);
    EXPECT_EQ(all[3]["result"].toString(), "accepted");
    EXPECT_EQ(all[3]["path"].toString(), a);
    EXPECT_EQ(all[3]["identity"].toString(), "path:" + a);
    EXPECT_EQ(devA.Received("SD UPD A000    .KRV"), 2);

    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
    EXPECT_TRUE(station.AllJson());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(all[i]["seq"].toInt(), i + 1);
    EXPECT_EQ(all.size(), 4);
}

// --unit-by label: a device plugged in is sent nothing until its label is scanned (a line on standard
// input); the unit is then recorded by its label, and the same label again is already updated.
TEST(Station, ByLabelADeviceWaitsForItsScanAndTheSameLabelAgainIsAlreadyUpdated) {
    QTemporaryDir folder, state;
    const QString store = state.filePath("results.sqlite");
    const QString a = folder.filePath("ttyUSB-a");
    StationRun station(folder.path(), {"--latest", "--yes", "--results", store, "--unit-by", "label"});
    EXPECT_TRUE(station.Err().contains("a unit is known by the label scanned for it"))
        << station.Err().toStdString();
    Device device(a);
    EXPECT_TRUE(station.ErrSays("scan its label; nothing is sent to it until then"))
        << station.Err().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(device.Commands(), 0) << "sent to a device before its label was scanned";
    station.Scan("U-0042");
    QList<QJsonObject> lines = station.Results(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["result"].toString(), "accepted");
    EXPECT_EQ(lines[0]["label"].toString(), "U-0042");
    EXPECT_EQ(lines[0]["identity"].toString(), "label:U-0042");
    EXPECT_EQ(lines[0]["identity_rule"].toString(), "label");

    ASSERT_TRUE(QFile::remove(a));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(QFile::link(device.Slave(), a));
    station.Scan("U-0042");
    lines = station.Results(2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1]["result"].toString(), "already-updated");
    EXPECT_EQ(lines[1]["label"].toString(), "U-0042");
    EXPECT_EQ(device.Received("SD UPD A000    .KRV"), 1);
    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
}

// --retries: a busy card is asked again, each try counted; a refusal (after the update command) never.
TEST(Station, RetriesTryAgainOnlyBeforeTheUpdateCommand) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString busy = folder.filePath("ttyUSB-busy"), refusing = folder.filePath("ttyUSB-refusing");
    StationRun station(folder.path(), {"--latest", "--yes", "--retries", "2"});
    Device devBusy(busy, {"--card-busy"});
    Device devRefusing(refusing, {"--update", "refuse"});
    const QList<QJsonObject> results = station.Results(2, 30000);
    const QJsonObject lineBusy = LineFor(results, busy, "card-busy");
    const QJsonObject lineRefusing = LineFor(results, refusing, "refused");
    EXPECT_EQ(lineBusy["attempt"].toInt(), 3);
    EXPECT_EQ(devBusy.Received("SD DIR"), 3) << "three tries, each reading the directory";
    EXPECT_TRUE(station.ErrSays("attempt 2 of 3 failed")) << station.Err().toStdString();
    EXPECT_EQ(lineRefusing["attempt"].toInt(), 1);
    EXPECT_EQ(devRefusing.Received("SD UPD A000    .KRV"), 1) << "an update command was sent twice";
    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
}

// Ctrl-C, SIGTERM, or SIGHUP from a terminal that closed.
TEST(Station, AStopNamesTheDevicesLeftUnfinished) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        QTemporaryDir folder;
        const QString slow = folder.filePath("ttyUSB-slow");
        Device device(slow); // present at start: taken with --existing only
        StationRun station(folder.path(), {"--dry-run", "--existing"});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_EQ(station.Stop(signalNumber), 130) << station.Err().toStdString();
        const QList<QJsonObject>& lines = station.Lines(1, 100);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]["result"].toString(), "interrupted");
        EXPECT_TRUE(station.Err().contains("left unfinished: " + slow.toUtf8()))
            << station.Err().toStdString();
    }
}

// The station hears the serial layer as dir and update do: a device that hangs up has the note that
// it disconnected, a port another program holds has its warning; and --events, --verbose and
// --record show and keep each device's traffic.
TEST(Station, NotesEventsVerboseAndRecordsAsInDirAndUpdate) {
    QTemporaryDir folder, elsewhere, records;
    ASSERT_TRUE(folder.isValid() && elsewhere.isValid() && records.isValid());
    const QString plain = folder.filePath("ttyUSB-plain"), hangs = folder.filePath("ttyUSB-hangs"),
                  held = folder.filePath("ttyUSB-held");
    StationRun station(folder.path(), {"--dry-run", "--events", "--verbose", "--record", records.path()});

    // Held open by another program before it is plugged in.
    Device heldDevice(elsewhere.filePath("held"));
    QProcess holder;
    holder.setProgram("sleep");
    holder.setArguments({"60"});
    holder.setStandardInputFile(heldDevice.Slave());
    holder.start();
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(QFile::link(heldDevice.Slave(), held));
    Device plainDevice(plain);
    Device hangsDevice(hangs, {"--hangup-after", "1"});

    const QList<QJsonObject> results = station.Results(3);
    ASSERT_EQ(results.size(), 3);
    const auto notesOf = [](const QJsonObject& o) {
        QStringList notes;
        for (const QJsonValue& n : o["notes"].toArray())
            notes.append(n.toString());
        return notes.join(u'|');
    };
    const QJsonObject lost = LineFor(results, hangs, "lost");
    EXPECT_TRUE(notesOf(lost).contains("device disconnected")) << notesOf(lost).toStdString();
    const QJsonObject warned = LineFor(results, held, "listed");
    EXPECT_TRUE(notesOf(warned).contains(held + " is also open in")) << notesOf(warned).toStdString();
    const QJsonObject listed = LineFor(results, plain, "listed");
    EXPECT_EQ(notesOf(listed), "");
    holder.kill();
    holder.waitForFinished();

    // --events: each command and answer of each device, before its result.
    const QList<QJsonObject>& all = station.Lines(0);
    QStringList plainEvents;
    qsizetype plainResultAt = -1;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i]["path"].toString() != plain) continue;
        if (all[i].contains("event")) {
            EXPECT_EQ(plainResultAt, -1) << "an event after the device's result";
            plainEvents.append(all[i]["event"].toString() + ' ' + all[i]["command"].toString() +
                               all[i]["line"].toString());
        } else {
            plainResultAt = i;
        }
    }
    ASSERT_GE(plainEvents.size(), 4) << plainEvents.join(", ").toStdString();
    EXPECT_EQ(plainEvents.mid(0, 3),
              (QStringList{"sent ", "sent VR", "answer VR 2.10"})) // the empty line first
        << plainEvents.join(", ").toStdString();
    EXPECT_TRUE(plainEvents.contains("sent SD DIR")) << plainEvents.join(", ").toStdString();

    // --verbose: every line on standard error, by port; as JSON objects, as everything else is.
    const QString port = listed["port"].toString();
    const QList<QJsonObject> said = station.ErrObjects();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const QJsonObject& o) {
        return o["event"] == "traffic" && o["port"] == port && o["path"] == plain && o["direction"] == "tx" &&
               o["line"] == "SD DIR";
    })) << station.Err().toStdString();

    // --record: one file per device, named by its path, with its traffic.
    QFile record(QDir(records.path()).filePath(plain.mid(1).replace('/', '_') + ".log"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << record.fileName().toStdString() << " is missing; "
                                                  << QDir(records.path()).entryList().join(' ').toStdString();
    const QByteArray recorded = record.readAll();
    EXPECT_TRUE(recorded.contains(" TX VR") && recorded.contains(" RX VR 2.10")) << recorded.toStdString();
    EXPECT_EQ(QDir(records.path()).entryList(QDir::Files).size(), 3);

    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
    EXPECT_TRUE(station.AllJson());
}

// With --json a journal that holds both streams reads as JSON throughout: each notice is an object
// with its level, and the ports the station does not take are said together, not one line each.
TEST(Station, WithJsonEveryLineIsAnObjectAndPortsNotTakenAreSaidTogether) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair builtIn[4]; // terminals that are no device of ours
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(QFile::link(QString::fromStdString(builtIn[i].SlavePath()),
                                folder.filePath(QStringLiteral("ttyS%1").arg(i))));
    Device present(folder.filePath("ttyACM0"));
    StationRun station(folder.path(), {"--dry-run", "--existing", "--match", folder.path() + "/ttyACM*"});
    ASSERT_EQ(station.Results(1).size(), 1);
    Device other(folder.filePath("ttyUSB7")); // plugged later, not matched
    ASSERT_TRUE(station.ErrSays("ttyUSB7: not taken")) << station.Err().toStdString();
    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();

    const QList<QJsonObject> said = station.ErrObjects();
    QStringList messages;
    for (const QJsonObject& o : said) {
        EXPECT_EQ(o["event"], "notice") << station.Err().toStdString();
        EXPECT_TRUE(o["level"] == "info" || o["level"] == "warning") << station.Err().toStdString();
        EXPECT_TRUE(QDateTime::fromString(o["at"].toString(), Qt::ISODateWithMs).isValid());
        messages.append(o["message"].toString());
    }
    ASSERT_GE(messages.size(), 4) << station.Err().toStdString();
    EXPECT_TRUE(messages.first().contains("watching folder")) << "the banner first";
    EXPECT_EQ(messages.filter("not taken").size(), 2) << messages.join('\n').toStdString();
    EXPECT_EQ(messages.filter("4 ports not taken").size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages.last().startsWith("stopping")) << messages.join('\n').toStdString();
    EXPECT_TRUE(station.AllJson());
}

// A terminal that cannot move its cursor still shows a device as soon as it is plugged in: its line
// in the view, plain, before its result.
TEST(Station, ADumbTerminalShowsADeviceWhileItRuns) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair terminal;
    ASSERT_TRUE(terminal.Ok());
    StationStart start;
    start.json = false;
    start.outputTerminal = QString::fromStdString(terminal.SlavePath());
    start.environment.insert("TERM", "dumb");
    StationRun station(folder.path(), {"--dry-run"}, start);
    const QString path = folder.filePath("ttyUSB-slow");
    Device device(path, {"--delay", "400"});

    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find("listed") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        shown += terminal.Read(4096, 200);
    const size_t running = shown.find(path.toStdString() + "  "); // its line in the view
    const size_t result = shown.find("listed");
    ASSERT_NE(result, std::string::npos) << shown;
    EXPECT_NE(running, std::string::npos) << shown;
    EXPECT_LT(running, result) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "cursor codes on a dumb terminal";
    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
}

TEST(Station, ReadingOnlyListsEveryDeviceEachTimeItIsPlugged) {
    QTemporaryDir folder;
    const QString path = folder.filePath("ttyACM0");
    StationRun station(folder.path(), {"--dry-run", "--match", folder.path() + "/ttyACM*"});
    Device device(path);
    station.Lines(1);
    ASSERT_TRUE(QFile::remove(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(QFile::link(device.Slave(), path));
    Device other(folder.filePath("ttyUSB9")); // not matched
    const QList<QJsonObject>& lines = station.Lines(2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["result"].toString(), "listed");
    EXPECT_EQ(lines[1]["result"].toString(), "listed");
    EXPECT_FALSE(lines[1]["files"].toArray().isEmpty());
    EXPECT_EQ(other.Commands(), 0);
    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
}

// The watched folder missing at start, then removed and made again (as udev does with
// /dev/serial/by-id): the station says so each time and runs the devices plugged in once it is back.
TEST(Station, AWatchedFolderMissingOrRemovedIsWaitedForAndSaid) {
    QTemporaryDir top;
    const QString folder = top.filePath("serial/by-id");
    StationRun station(folder, {"--dry-run"});
    ASSERT_TRUE(station.ErrSays("does not exist: waiting")) << station.Err().toStdString();
    ASSERT_TRUE(QDir().mkpath(folder));
    Device first(folder + "/ttyUSB-first");
    ASSERT_EQ(station.Lines(1).size(), 1);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(station.ErrSays("is gone")) << station.Err().toStdString();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(station.ErrSays("is there", 2)) << station.Err().toStdString();
    Device second(folder + "/ttyUSB-second");
    const QList<QJsonObject>& lines = station.Lines(2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["path"].toString(), folder + "/ttyUSB-first");
    EXPECT_EQ(lines[1]["path"].toString(), folder + "/ttyUSB-second");
    EXPECT_EQ(lines[1]["result"].toString(), "listed");
    EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
    EXPECT_EQ(station.Err().count("is gone"), 1) << station.Err().toStdString();
}

// udev named where no udev daemon runs would wait for ever: refused as a usage error, with the way out.
// What cannot be watched is said, and the station never claims to watch it first.
TEST(Station, AFolderThatCannotBeWatchedIsNotSaidToBeWatched) {
    QTemporaryDir top;
    QFile file(top.filePath("not-a-folder"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QProcess p;
    p.start(QStringLiteral(TESSARO_UPDATE_PROGRAM),
            {"station", "--ports-from", "dir:" + file.fileName(), "--dry-run"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("cannot watch")) << err.toStdString();
    EXPECT_FALSE(err.contains("watching")) << err.toStdString();
}

TEST(Station, UdevNamedWithoutItsDaemonIsRefused) {
    if (QFile::exists("/run/udev/control")) GTEST_SKIP() << "a udev daemon runs here";
    QProcess p;
    p.start(QStringLiteral(TESSARO_UPDATE_PROGRAM), {"station", "--ports-from", "udev", "--dry-run"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("no udev daemon runs here") && err.contains("--ports-from dir"))
        << err.toStdString();
}

} // namespace

namespace {

// --match serves the other commands too: dir reads the ports a rule names.
TEST(Match, DirReadsThePortsARuleNames) {
    QTemporaryDir folder;
    const QString taken = folder.filePath("ttyUSB-taken"), left = folder.filePath("rfcomm-left");
    Device a(taken), b(left);
    const auto run = [&](const QStringList& arguments) {
        QProcess p;
        p.setProgram(QStringLiteral(TESSARO_UPDATE_PROGRAM));
        p.setArguments(QStringList{"dir", "--json", "--port", "COM9=" + taken, "--port", "COM10=" + left} +
                       arguments);
        p.start();
        EXPECT_TRUE(p.waitForFinished(30000));
        return std::make_pair(p.exitCode(), p.readAllStandardOutput() + p.readAllStandardError());
    };
    const auto [status, out] = run({"--match", folder.path() + "/ttyUSB*"});
    EXPECT_EQ(status, 0) << out.toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QList<QJsonObject> json;
    for (const QByteArray& line : lines)
        if (line.startsWith('{')) json.append(QJsonDocument::fromJson(line).object());
    ASSERT_EQ(json.size(), 1) << out.toStdString();
    EXPECT_EQ(json[0]["path"].toString(), taken);
    EXPECT_EQ(json[0]["result"].toString(), "listed");
    EXPECT_EQ(b.Commands(), 0);

    const auto [none, message] = run({"--match", "0403:ffff"});
    EXPECT_EQ(none, 1);
    EXPECT_TRUE(message.contains("no port matches 0403:ffff")) << message.toStdString();
}

} // namespace

namespace {

// The first row `sql` (with one value bound) finds in a store, its columns joined by "/", read with a
// connection of the test's own while the station runs; "(none)" when there is none.
QString PeekStore(const QString& store, const QString& sql, const QString& value) {
    QString row = QStringLiteral("(none)");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(store);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(sql);
            q.addBindValue(value);
            if (q.exec() && q.next()) {
                QStringList columns;
                for (int i = 0; i < q.record().count(); ++i)
                    columns.append(q.value(i).toString());
                row = columns.join(u'/');
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return row;
}

// The result of a store's row.
QString StoredResult(const QString& store, const QString& uid) {
    return PeekStore(store, QStringLiteral("SELECT result FROM results WHERE uid = ?"), uid);
}

// The newest row of an identity as "result/verify".
QString StoredResultOf(const QString& store, const QString& identity) {
    return PeekStore(
        store,
        QStringLiteral(
            "SELECT result, verify FROM results WHERE identity = ? ORDER BY started_ms DESC, id DESC"),
        identity);
}

bool IsIsoWithOffset(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    return form.match(text).hasMatch();
}

// The station's memory of updated units is its store: a new station on the same store knows them,
// within --forget-after. Each line is in the store by the time it is read. A pseudo-terminal names only
// a place, so the unit is named by the label scanned for it.
TEST(StationRecords, ARestartedStationKnowsWhatItUpdatedWithinForgetAfter) {
    QTemporaryDir folder, state;
    const QString store = state.filePath("results.sqlite");
    const QString a = folder.filePath("ttyUSB-a");
    Device device(a);
    QFile::remove(a); // plugged in below, once a station watches
    const QString slave = device.Slave();
    {
        StationRun station(folder.path(), {"--latest", "--yes", "--results", store, "--unit-by", "label"});
        ASSERT_TRUE(QFile::link(slave, a));
        station.Scan("U-0042");
        const QList<QJsonObject> lines = station.Results(1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]["result"].toString(), "accepted");
        EXPECT_EQ(lines[0]["identity"].toString(), "label:U-0042");
        // Written before it was said.
        EXPECT_EQ(StoredResult(store, lines[0]["record"].toString()), "accepted");
        EXPECT_TRUE(IsIsoWithOffset(lines[0]["started"].toString()))
            << lines[0]["started"].toString().toStdString();
        EXPECT_TRUE(IsIsoWithOffset(lines[0]["ended"].toString()))
            << lines[0]["ended"].toString().toStdString();
        EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
    }
    ASSERT_EQ(device.Received("SD UPD A000    .KRV"), 1);
    const auto updated = std::chrono::steady_clock::now();

    struct Case {
        const char* name;
        QStringList options;
        const char* result;
        int updates; // SD UPD the device has received after this station
    };
    const std::vector<Case> cases = {
        {"remembered for good", {}, "already-updated", 1},
        {"within the window", {"--forget-after", "8h"}, "already-updated", 1},
        {"past the window", {"--forget-after", "2s"}, "accepted", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.updates == 2) std::this_thread::sleep_until(updated + std::chrono::milliseconds(2500));
        QFile::remove(a);
        StationRun station(folder.path(),
                           QStringList{"--latest", "--yes", "--results", store, "--unit-by", "label"} +
                               c.options);
        station.Scan("U-0042");
        ASSERT_TRUE(QFile::link(slave, a));
        const QList<QJsonObject> lines = station.Results(1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]["result"].toString().toStdString(), c.result)
            << lines[0]["message"].toString().toStdString();
        EXPECT_EQ(StoredResult(store, lines[0]["record"].toString()), QString::fromLatin1(c.result));
        EXPECT_TRUE(IsIsoWithOffset(lines[0]["started"].toString()));
        EXPECT_TRUE(IsIsoWithOffset(lines[0]["ended"].toString()));
        EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
        EXPECT_EQ(device.Received("SD UPD A000    .KRV"), c.updates);
    }
}

// No record, no update: a station whose store cannot be had says so at its start and sends no update
// command to a device (it ends not-recorded, exit status 13, and is run again when plugged again);
// --results none given on purpose updates without records.
TEST(StationRecords, NoRecordNoUpdate) {
    QTemporaryDir folder, state;
    QFile blocker(state.filePath("blocked")); // a folder that cannot be made, whoever runs the test
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString a = folder.filePath("ttyUSB-a");
    Device device(a);
    QFile::remove(a);
    const QString slave = device.Slave();
    {
        StationRun station(folder.path(),
                           {"--latest", "--yes", "--results", state.filePath("blocked/results.sqlite")});
        EXPECT_TRUE(station.Err().contains("results are not recorded")) << station.Err().toStdString();
        EXPECT_TRUE(
            station.Err().contains("no device is sent an update while its attempt cannot be recorded"))
            << station.Err().toStdString();
        for (int plug = 1; plug <= 2; ++plug) {
            SCOPED_TRACE(plug);
            ASSERT_TRUE(QFile::link(slave, a));
            const QList<QJsonObject> lines = station.Results(plug);
            ASSERT_EQ(lines.size(), plug);
            EXPECT_EQ(lines.last()["result"].toString(), "not-recorded") << "not remembered: run again";
            EXPECT_TRUE(lines.last()["message"].toString().contains("the update command was not sent"))
                << lines.last()["message"].toString().toStdString();
            ASSERT_TRUE(station.WaitFor([&] { return device.Received("SD DIR") == plug; }, 5000));
            QFile::remove(a);
        }
        EXPECT_EQ(station.Stop(SIGTERM), 13) << station.Err().toStdString();
    }
    EXPECT_EQ(device.Received("SD UPD A000    .KRV"), 0) << "no update command on the wire";
    EXPECT_EQ(device.Received("SD PST"), 0);

    StationRun unrecorded(folder.path(), {"--latest", "--yes", "--results", "none"});
    ASSERT_TRUE(QFile::link(slave, a));
    const QList<QJsonObject> lines = unrecorded.Results(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["result"].toString(), "accepted");
    EXPECT_EQ(unrecorded.Stop(SIGTERM), 0) << unrecorded.Err().toStdString();
    EXPECT_EQ(device.Received("SD UPD A000    .KRV"), 1);
}

// A store that stops taking rows during the shift (held by another program past the wait) keeps
// the station from sending the update as well: the attempt's opening row could not be written.
TEST(StationRecords, AStoreThatFailsDuringTheShiftSendsNoUpdate) {
    QTemporaryDir folder, state;
    const QString store = state.filePath("results.sqlite");
    const QString a = folder.filePath("ttyUSB-a");
    Device device(a);
    QFile::remove(a);
    StationRun station(folder.path(), {"--latest", "--yes", "--results", store});
    EXPECT_FALSE(station.Err().contains("not recorded")) << station.Err().toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(store);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        ASSERT_TRUE(QFile::link(device.Slave(), a));
        const QList<QJsonObject> lines = station.Results(1, 40000);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]["result"].toString(), "not-recorded")
            << lines[0]["message"].toString().toStdString();
        EXPECT_TRUE(lines[0]["message"].toString().contains("locked by another process"))
            << lines[0]["message"].toString().toStdString();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    EXPECT_EQ(device.Received("SD UPD A000    .KRV"), 0) << "no update command on the wire";
    EXPECT_EQ(station.Stop(SIGTERM), 13) << station.Err().toStdString();
}

// A station killed (SIGKILL, as a power loss would) while the update command goes out leaves the
// attempt open; the next start reports it, holds the device (nothing sent) and names the attempt;
// --rerun-cut-off runs it again.
TEST(StationRecords, ADeviceCutOffAsItsUpdateWentOutIsHeldUntilTheOperatorSays) {
    QTemporaryDir folder, state;
    const QString store = state.filePath("results.sqlite");
    const QString a = folder.filePath("ttyUSB-cut");
    Device device(a, {"--update", "silent"});
    QFile::remove(a);
    const QString slave = device.Slave();
    {
        StationRun station(folder.path(), {"--latest", "--yes", "--results", store});
        ASSERT_TRUE(QFile::link(slave, a));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (device.Received("SD UPD A000    .KRV") == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(device.Received("SD UPD A000    .KRV"), 1);
        station.Stop(SIGKILL);
    }
    QString cutRecord;
    {
        QFile::remove(a);
        StationRun station(folder.path(), {"--latest", "--yes", "--results", store});
        EXPECT_TRUE(station.ErrSays("cut off as its update command went out: path:" + a.toUtf8()))
            << station.Err().toStdString();
        ASSERT_TRUE(QFile::link(slave, a));
        const QList<QJsonObject> lines = station.Results(1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]["result"].toString(), "held");
        const QString message = lines[0]["message"].toString();
        EXPECT_TRUE(message.contains("was cut off as the update command went out")) << message.toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("record ([0-9a-f-]{36})")).match(message);
        ASSERT_TRUE(m.hasMatch()) << message.toStdString();
        cutRecord = m.captured(1);
        EXPECT_EQ(StoredResult(store, cutRecord), "cut-off");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(station.Stop(SIGTERM), 0) << station.Err().toStdString();
    }
    EXPECT_EQ(device.Received("SD UPD A000    .KRV"), 1) << "sent again without the operator";
    {
        // The operator has checked the device and plugs it in again: a new terminal (the killed station
        // left the old one in exclusive mode, as it would a real adapter until it is unplugged).
        QFile::remove(a);
        StationRun station(folder.path(), {"--latest", "--yes", "--rerun-cut-off", "--results", store});
        // Said once, by the station that found it.
        EXPECT_FALSE(station.Err().contains("cut off as its update command went out"));
        Device replugged(a, {"--update", "silent"});
        const QList<QJsonObject> lines = station.Results(1, 30000);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]["result"].toString(), "no-answer");
        station.Stop(SIGTERM);
    }
    // The transcript of the link's name, which both devices write: the cut-off attempt's command and
    // the one the operator asked for.
    EXPECT_EQ(device.Received("SD UPD A000    .KRV"), 2);
}

// The station killed as its update command goes out, and not reaped at once by its parent: for a
// while it is a zombie with its process id. A station started meanwhile finds the attempt cut off
// all the same, and holds the device: it is not updated a second time.
TEST(StationRecords, AStationKilledAndNotYetReapedHasCutOffItsAttempt) {
    QTemporaryDir folder, state;
    const QString store = state.filePath("results.sqlite");
    const QString a = folder.filePath("ttyUSB-zombie");
    const QString firstErr = state.filePath("first.err");
    Device device(a, {"--update", "silent"});
    QFile::remove(a);
    const QString slave = device.Slave();
    // Its parent: a shell that becomes `sleep` and never asks for the station's exit status.
    QProcess parent;
    parent.setProgram(QStringLiteral("/bin/sh"));
    parent.setArguments({"-c", "\"$0\" \"$@\" >/dev/null 2>\"$ERR\" & echo $!; exec sleep 120",
                         QStringLiteral(TESSARO_UPDATE_PROGRAM), "station", "--ports-from",
                         "dir:" + folder.path(), "--json", "--latest", "--yes", "--results", store});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ERR"), firstErr);
    parent.setProcessEnvironment(environment);
    parent.start();
    ASSERT_TRUE(parent.waitForReadyRead(10000));
    const pid_t station = static_cast<pid_t>(parent.readLine().trimmed().toLongLong());
    ASSERT_GT(station, 0);
    const auto stationState = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(station));
        if (!stat.open(QIODevice::ReadOnly)) return '\0';
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line[close + 2] : '\0';
    };
    const auto waitFor = [](const std::function<bool()>& done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitFor(
        [&] {
            QFile err(firstErr);
            return err.open(QIODevice::ReadOnly) && err.readAll().contains("watching folder");
        },
        10000));
    ASSERT_TRUE(QFile::link(slave, a));
    // Killed as its update goes out: from "SD PST" on, its attempt is open, the update command on its way
    // (a kill at once after "SD UPD ..." would be as good, but leaves a loaded machine less time).
    ASSERT_TRUE(waitFor([&] { return device.Received("SD PST") == 1; }, 20000));
    ::kill(station, SIGKILL);
    // Ended: the whole process, every thread of it (their files are closed with the last), only its
    // entry in the process table left.
    const auto ended = [&] {
        return stationState() == 'Z' && QDir(QStringLiteral("/proc/%1/task").arg(station))
                                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                                .size() <= 1;
    };
    ASSERT_TRUE(waitFor(ended, 10000)) << "state " << stationState();
    {
        QFile::remove(a);
        StationRun next(folder.path(), {"--latest", "--yes", "--results", store});
        EXPECT_TRUE(next.ErrSays("cut off as its update command went out: path:" + a.toUtf8()))
            << next.Err().toStdString();
        EXPECT_EQ(stationState(), 'Z') << "the killed station was reaped meanwhile: the test proves nothing";
        ASSERT_TRUE(QFile::link(slave, a));
        const QList<QJsonObject> lines = next.Results(1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]["result"].toString(), "held") << lines[0]["message"].toString().toStdString();
        // Pulled, and another unit plugged in its place: the place is all that the records know of the
        // cut-off unit, so whatever is plugged there is held until the operator has checked it.
        QFile::remove(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Device other(a, {"--update", "silent"}); // makes the link: plugged
        const QList<QJsonObject> more = next.Results(2);
        ASSERT_EQ(more.size(), 2);
        EXPECT_EQ(more[1]["result"].toString(), "held") << more[1]["message"].toString().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(next.Stop(SIGTERM), 0) << next.Err().toStdString();
        // (Both devices write the transcript of the link's name.)
        EXPECT_EQ(other.Received("SD PST"), 1) << "a unit in the cut-off one's place was run";
    }
    EXPECT_LE(device.Received("SD UPD A000    .KRV"), 1) << "updated a second time";
    EXPECT_EQ(device.Received("SD PST"), 1) << "run a second time";
    parent.kill();
    parent.waitForFinished();
}

// A device that accepted its update is in the records as accepted while the station waits for it to
// answer again: a station killed then leaves it known as updated (not held as cut off), and the next
// station does not update it again.
TEST(StationRecords, ADeviceBeingVerifiedWhenTheStationDiesIsKnownAsUpdated) {
    QTemporaryDir folder, state;
    const QString store = state.filePath("results.sqlite");
    const QString a = folder.filePath("ttyUSB-verified");
    {
        // The update's seven lines (with its empty ones); the verification's first finds it gone.
        Device device(a, {"--hangup-after", "8"});
        QFile::remove(a);
        const QString slave = device.Slave();
        StationRun station(folder.path(), {"--latest", "--yes", "--verify", "--verify-timeout", "5m",
                                           "--results", store, "--unit-by", "label"});
        station.Scan("U-7");
        ASSERT_TRUE(QFile::link(slave, a));
        ASSERT_TRUE(station.WaitFor(
            [&] { return StoredResultOf(store, "label:U-7") == "accepted/not-checked"; }, 30000))
            << StoredResultOf(store, "label:U-7").toStdString() << station.Err().toStdString();
        station.Stop(SIGKILL);
    }
    QFile::remove(a);
    QFile::remove(a + ".log"); // the transcript of what the device plugged in again receives
    StationRun station(folder.path(), {"--latest", "--yes", "--results", store, "--unit-by", "label"});
    EXPECT_FALSE(station.Err().contains("cut off")) << station.Err().toStdString();
    station.Scan("U-7");
    Device again(a);
    const QList<QJsonObject> lines = station.Results(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["result"].toString(), "already-updated")
        << lines[0]["message"].toString().toStdString();
    EXPECT_EQ(again.Commands(), 0);
    station.Stop(SIGTERM);
}

} // namespace
