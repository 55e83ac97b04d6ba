// tessaro-update's records: every result written to the store before its line, read back by history
// (table, JSON, CSV, with its filters), and a store that cannot be written said on every line and in
// the exit status while the devices are still run.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "PgCluster.h"
#include "SimDevice.h"
#include "TestAuthority.h"

namespace {

// The results of a store's rows by uid, read with a connection of the test's own.
QMap<QString, QString> StoredResults(const QString& store) {
    QMap<QString, QString> rows;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records-peek"));
        db.setDatabaseName(store);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT uid, result FROM results")))
                while (q.next())
                    rows[q.value(0).toString()] = q.value(1).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records-peek"));
    return rows;
}

// Each line of standard error that is not one JSON object.
QList<QByteArray> NotJson(const QByteArray& err) {
    QList<QByteArray> odd;
    for (const QByteArray& line : err.split('\n'))
        if (!line.isEmpty() && !QJsonDocument::fromJson(line).isObject()) odd.append(line);
    return odd;
}

CliResult RunCli(const QStringList& arguments, const CliStart& start = {}) {
    CliProcess p(arguments, start);
    return p.Wait(60000);
}

TEST(TessaroUpdateRecords, EveryResultIsRecordedAndHistoryReadsItBack) {
    QTemporaryDir dir;
    const QString store = dir.filePath("records/results.sqlite");
    const CliResult dirRun = RunCli({"--simulate", "2", "dir", "--json", "--results", store});
    ASSERT_EQ(dirRun.exitCode, 0) << dirRun.err.toStdString();
    const CliResult updateRun =
        RunCli({"--simulate", "1", "update", "--file", "1808D", "--yes", "--json", "--results", store});
    ASSERT_EQ(updateRun.exitCode, 0) << updateRun.err.toStdString();
    const QList<QJsonObject> lines = dirRun.json + updateRun.json;
    ASSERT_EQ(lines.size(), 3);
    const QMap<QString, QString> stored = StoredResults(store);
    ASSERT_EQ(stored.size(), 3);
    for (const QJsonObject& line : lines)
        EXPECT_EQ(stored.value(line["record"].toString()), line["result"].toString());

    const CliResult json = RunCli({"history", "--json", "--results", store});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    ASSERT_EQ(json.json.size(), 3);
    QMap<QString, QJsonObject> shown;
    for (const QJsonObject& line : lines)
        shown[line["record"].toString()] = line;
    for (const QJsonObject& record : json.json) {
        const QJsonObject line = shown.value(record["record"].toString());
        EXPECT_EQ(record["started"].toString(), line["started"].toString());
        EXPECT_EQ(record["ended"].toString(), line["ended"].toString());
        EXPECT_EQ(record["path"].toString(), line["path"].toString());
        EXPECT_EQ(record["result"].toString(), line["result"].toString());
        EXPECT_TRUE(record["program_version"].toString().startsWith("tessaro-update "));
    }
    // Oldest first: the update ran after the directories.
    EXPECT_EQ(json.json[2]["command"].toString(), "update");
    EXPECT_EQ(json.json[2]["file"].toString(), "1808D   .KRV");
    EXPECT_EQ(json.json[2]["version_before"].toString(), "2.10");

    struct Case {
        QStringList filter;
        int rows;
    };
    const std::vector<Case> cases = {
        {{"--result", "accepted"}, 1},
        {{"--result", "listed,accepted"}, 3},
        {{"--file", "1808D*"}, 1},
        {{"--since", "1h"}, 3},
        // The names update --file takes, each for its name field; a name matches exactly.
        {{"--file", "1808D"}, 1},
        {{"--file", "1808D.KRV"}, 1},
        {{"--file", "1808D   .KRV"}, 1},
        {{"--file", "1808d"}, 0},
        {{"--file", "1809"}, 0},
        {{"--until", "2000-01-01"}, 0},
        {{"--identity", "path:*"}, 3},
        {{"--identity", "x' OR 'x'='x"}, 0},
        {{"--limit", "1"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.join(' ').toStdString());
        const CliResult r = RunCli(QStringList{"history", "--json", "--results", store} + c.filter);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.json.size(), c.rows);
    }
    const CliResult csv = RunCli({"history", "--csv", "--results", store});
    EXPECT_EQ(csv.exitCode, 0);
    EXPECT_EQ(csv.out.count("\r\n"), 4);
    EXPECT_TRUE(csv.out.startsWith("record,command,started,ended,host,"));
    const CliResult table = RunCli({"history", "--results", store});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_TRUE(table.out.startsWith("STARTED")) << table.out.toStdString();
    EXPECT_EQ(table.out.count('\n'), 4);
}

// Every row names the station that wrote it (--station, else the host's name) and the run: two runs
// are told apart, whatever their line numbers.
TEST(TessaroUpdateRecords, EveryRowNamesItsStationAndItsRun) {
    QTemporaryDir dir;
    const QString store = dir.filePath("results.sqlite");
    ASSERT_EQ(
        RunCli({"--simulate", "2", "dir", "--json", "--results", store, "--station", "line-7"}).exitCode, 0);
    ASSERT_EQ(RunCli({"--simulate", "1", "dir", "--json", "--results", store}).exitCode, 0);
    const CliResult history = RunCli({"history", "--json", "--results", store});
    ASSERT_EQ(history.json.size(), 3) << history.err.toStdString();
    QMap<QString, QSet<QString>> runs; // by station
    for (const QJsonObject& row : history.json) {
        EXPECT_FALSE(row["run"].toString().isEmpty());
        EXPECT_EQ(row["host"].toString(), QSysInfo::machineHostName());
        runs[row["station"].toString()].insert(row["run"].toString());
    }
    ASSERT_EQ(runs.size(), 2);
    ASSERT_TRUE(runs.contains("line-7") && runs.contains(QSysInfo::machineHostName()))
        << QStringList(runs.keys()).join(',').toStdString();
    EXPECT_EQ(runs["line-7"].size(), 1) << "one run";
    EXPECT_FALSE(runs["line-7"].intersects(runs[QSysInfo::machineHostName()])) << "two runs";
}

TEST(TessaroUpdateRecords, UsageOfTheResultsOption) {
    struct Case {
        QStringList arguments;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"history", "--results", "none"}, "nothing to read"},
        {{"--simulate", "1", "dir", "--results", "postgresql://op:Sw0rdfish@db/results"}, "password"},
        {{"history", "--json", "--csv"}, "exclude each other"},
        {{"--simulate", "1", "dir", "--since", "1h"}, "belong to the history command"},
        {{"history", "--since", "last tuesday"}, "--since needs a time"},
        {{"--simulate", "1", "dir", "--rerun-cut-off"}, "belongs to the update and station commands"},
        {{"history", "--result", "bogus"}, "--result \"bogus\" is no result's name; the names are listed, "},
        {{"history", "--result", "accepted,cutoff"}, "--result \"cutoff\" is no result's name"},
        {{"history", "--file", "123456789"}, "--file \"123456789\" names no update file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliResult r = RunCli(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Sw0rdfish")) << r.err.toStdString();
    }
}

// A store that cannot be written: the devices are run and shown all the same, each line that is not
// in the store says so, standard error says it once, and the exit status is 12.
TEST(TessaroUpdateRecords, AStoreThatCannotBeWrittenIsSaidOnEveryLineAndInTheStatus) {
    QTemporaryDir dir;
    const QString inTheWay = dir.filePath("folder.sqlite");
    ASSERT_TRUE(QDir().mkpath(inTheWay));
    const CliResult r = RunCli({"--simulate", "3", "dir", "--json", "--results", inTheWay});
    EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
    ASSERT_EQ(r.json.size(), 3);
    for (const QJsonObject& line : r.json) {
        EXPECT_EQ(line["result"].toString(), "listed");
        const QJsonArray notes = line["notes"].toArray();
        ASSERT_FALSE(notes.isEmpty());
        EXPECT_TRUE(notes.last().toString().startsWith("not recorded: the results store " + inTheWay))
            << notes.last().toString().toStdString();
    }
    EXPECT_EQ(r.err.count("results are not recorded"), 1) << r.err.toStdString();

    // An update's record is also opened before its command goes out: still one note per line.
    const CliResult u =
        RunCli({"--simulate", "2", "update", "--latest", "--yes", "--json", "--results", inTheWay});
    EXPECT_EQ(u.exitCode, 12) << u.err.toStdString();
    ASSERT_EQ(u.json.size(), 2);
    for (const QJsonObject& line : u.json) {
        EXPECT_EQ(line["result"].toString(), "accepted");
        int notes = 0;
        for (const QJsonValue& note : line["notes"].toArray())
            notes += note.toString().startsWith("not recorded: ") ? 1 : 0;
        EXPECT_EQ(notes, 1);
    }
}

// An update killed (SIGKILL, as a power loss would) as its update command went out leaves its attempt
// open: the next update of that device names the attempt and holds it (nothing sent, status 11) until
// the operator, having checked it, says --rerun-cut-off.
TEST(TessaroUpdateRecords, AnUpdateCutOffAsItsCommandWentOutHoldsTheDeviceUntilTheOperatorSays) {
    QTemporaryDir dir;
    const QString store = dir.filePath("results.sqlite");
    const QString link = dir.filePath("ttyUSB-cut");
    sim::SimOptions silent;
    silent.update = sim::UpdateAnswer::Silent;
    silent.linkPath = link.toStdString();
    const QStringList update{"update", "--file", "1808D", "--yes", "--json", "--results", store, link};
    auto device = StartDevice(silent);
    {
        CliProcess killed(update);
        // An empty line, VR, SD DIR, an empty line, SD PST, then the update command.
        ASSERT_TRUE(device->WaitForCommands(6, std::chrono::seconds(20)));
        killed.Signal(SIGKILL);
        killed.Wait();
    }
    ASSERT_EQ(device->TranscriptSoFar().CommandTexts().at(5), "SD UPD 1808D   .KRV");
    // The operator plugs it in again (a new terminal: the killed program left the old one exclusive).
    device.reset();
    device = StartDevice(silent);

    const CliResult held = RunCli(update);
    EXPECT_EQ(held.exitCode, 11) << held.err.toStdString();
    EXPECT_TRUE(held.err.contains("cut off as its update command went out: path:" + link.toUtf8()))
        << held.err.toStdString();
    ASSERT_EQ(held.json.size(), 1);
    EXPECT_EQ(held.json[0]["result"].toString(), "held");
    EXPECT_TRUE(held.json[0]["message"].toString().contains("was cut off as the update command went out"))
        << held.json[0]["message"].toString().toStdString();
    EXPECT_TRUE(device->TranscriptSoFar().CommandTexts().empty()) << "a held device is sent nothing";
    EXPECT_EQ(StoredResults(store).value(held.json[0]["record"].toString()), "held");

    // Still held the next time: a held line decides nothing.
    EXPECT_EQ(RunCli(update).exitCode, 11);
    const CliResult rerun = RunCli(update + QStringList{"--rerun-cut-off"});
    EXPECT_EQ(rerun.exitCode, 6) << "the silent device's update goes out again, and is not answered";
    ASSERT_EQ(rerun.json.size(), 1);
    EXPECT_EQ(rerun.json[0]["result"].toString(), "no-answer");
    const std::vector<std::string> sent = device->TranscriptSoFar().CommandTexts();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SD UPD 1808D   .KRV"), 1);
}

// update --verify records an accepted device as accepted (not checked) before it waits for it to come
// back: killed meanwhile, it leaves the device known as updated, not its attempt cut off.
TEST(TessaroUpdateRecords, AnUpdateKilledWhileVerifyingLeavesTheDeviceRecordedAsAccepted) {
    QTemporaryDir dir;
    const QString store = dir.filePath("results.sqlite");
    sim::SimOptions gone; // the verification's first line finds it gone (the update's are seven)
    gone.hangupAfterCommands = 8;
    gone.linkPath = dir.filePath("ttyUSB-verify").toStdString();
    auto device = StartDevice(gone);
    CliProcess update({"update", "--file", "1808D", "--yes", "--json", "--verify", "--verify-timeout", "5m",
                       "--results", store, dir.filePath("ttyUSB-verify")});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QStringList rows;
    while (std::chrono::steady_clock::now() < end) {
        rows = StoredResults(store).values();
        if (rows == QStringList{"accepted"}) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(rows, QStringList{"accepted"}) << "recorded before the verification";
    update.Signal(SIGKILL);
    update.Wait();
    const CliResult history = RunCli({"history", "--json", "--results", store});
    ASSERT_EQ(history.json.size(), 1) << history.err.toStdString();
    EXPECT_EQ(history.json[0]["result"].toString(), "accepted");
    EXPECT_EQ(history.json[0]["verify"].toString(), "not-checked");
    EXPECT_FALSE(history.err.contains("cut off")) << history.err.toStdString();
}

// A full disk, as a file that may not grow: the rows that fit are in the store, the others say so on
// their lines; none is lost without a word.
TEST(TessaroUpdateRecords, AFullDiskLosesNothingSilently) {
    QTemporaryDir dir;
    const QString store = dir.filePath("results.sqlite");
    ASSERT_EQ(RunCli({"--simulate", "1", "dir", "--json", "--results", store}).exitCode, 0);
    const qint64 kib = (QFileInfo(store).size() + 1023) / 1024;
    // The shell ignores SIGXFSZ for the program: a write past the limit fails (EFBIG) as on a full disk.
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"),
             {"-c", QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(kib),
              QStringLiteral(TESSARO_UPDATE_PROGRAM), "--simulate", "16", "dir", "--json", "--results",
              store});
    sh.closeWriteChannel();
    ASSERT_TRUE(sh.waitForFinished(60000));
    CliResult r;
    r.exitCode = sh.exitCode();
    r.err = sh.readAllStandardError();
    for (const QByteArray& line : sh.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) r.json.append(QJsonDocument::fromJson(line).object());
    ASSERT_EQ(r.json.size(), 16) << r.err.toStdString();
    const QMap<QString, QString> stored = StoredResults(store);
    int noted = 0;
    for (const QJsonObject& line : r.json) {
        const QString last =
            line["notes"].toArray().isEmpty() ? QString() : line["notes"].toArray().last().toString();
        if (last.startsWith("not recorded: ")) {
            ++noted;
            EXPECT_FALSE(stored.contains(line["record"].toString()));
        } else {
            EXPECT_EQ(stored.value(line["record"].toString()), "listed") << "neither recorded nor noted";
        }
    }
    EXPECT_GT(noted, 0) << "the file never hit its limit";
    EXPECT_EQ(r.exitCode, 12) << r.err.toStdString();
}

TEST(TessaroUpdateRecords, ADamagedStoreIsKeptAsideAndANewOneBegun) {
    QTemporaryDir dir;
    const QString store = dir.filePath("results.sqlite");
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const CliResult r = RunCli({"--simulate", "1", "dir", "--json", "--results", store});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("was damaged: it was kept as " + store.toUtf8() + ".damaged-"))
        << r.err.toStdString();
    const QStringList aside = QDir(dir.path()).entryList({"results.sqlite.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(4096, 'x'));
    ASSERT_EQ(r.json.size(), 1);
    EXPECT_EQ(StoredResults(store).value(r.json[0]["record"].toString()), "listed");
}

// Without --results the default store: $XDG_STATE_HOME/tessaro-update/results.sqlite, or systemd's
// STATE_DIRECTORY when it gives one.
TEST(TessaroUpdateRecords, TheDefaultStoreFollowsTheEnvironment) {
    QTemporaryDir xdg, stateDirectory;
    CliStart start;
    start.environment.insert("XDG_STATE_HOME", xdg.path());
    start.environment.remove("STATE_DIRECTORY");
    const auto device = StartDevice();
    const QString port = QString::fromStdString(device->SlavePath());
    const CliResult a = RunCli({"dir", "--json", port}, start);
    ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
    ASSERT_EQ(a.json.size(), 1);
    EXPECT_EQ(StoredResults(xdg.filePath("tessaro-update/results.sqlite")).size(), 1);
    start.environment.insert("STATE_DIRECTORY", stateDirectory.path());
    const CliResult b = RunCli({"dir", "--json", port}, start);
    ASSERT_EQ(b.exitCode, 0) << b.err.toStdString();
    EXPECT_EQ(StoredResults(stateDirectory.filePath("results.sqlite")).size(), 1);
    EXPECT_EQ(StoredResults(xdg.filePath("tessaro-update/results.sqlite")).size(), 1);
    const CliResult none = RunCli({"dir", "--json", "--results", "none", port}, start);
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(StoredResults(stateDirectory.filePath("results.sqlite")).size(), 1);
}

// A run of simulated devices is a trial: recorded only where --results names a store, and then
// marked as simulated. Beside a real device, only the real one goes into the default store.
TEST(TessaroUpdateRecords, SimulatedDevicesAreRecordedOnlyWhereResultsSaysSo) {
    QTemporaryDir state, dir;
    CliStart start;
    start.environment.insert("STATE_DIRECTORY", state.path());
    const QString defaultStore = state.filePath("results.sqlite");
    const CliResult trial = RunCli({"--simulate", "2", "update", "--latest", "--yes", "--json"}, start);
    ASSERT_EQ(trial.exitCode, 0) << trial.err.toStdString();
    ASSERT_EQ(trial.json.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(defaultStore)) << "a trial leaves no store behind";
    for (const QJsonObject& line : trial.json)
        for (const QJsonValue& note : line["notes"].toArray())
            EXPECT_FALSE(note.toString().contains("not recorded")) << note.toString().toStdString();

    const auto device = StartDevice();
    const CliResult mixed =
        RunCli({"--simulate", "1", "dir", "--json", QString::fromStdString(device->SlavePath())}, start);
    ASSERT_EQ(mixed.exitCode, 0) << mixed.err.toStdString();
    ASSERT_EQ(mixed.json.size(), 2);
    const QMap<QString, QString> stored = StoredResults(defaultStore);
    ASSERT_EQ(stored.size(), 1);
    for (const QJsonObject& line : mixed.json)
        EXPECT_EQ(stored.contains(line["record"].toString()),
                  line["path"].toString() == QString::fromStdString(device->SlavePath()))
            << line["path"].toString().toStdString();

    const QString named = dir.filePath("trial.sqlite");
    ASSERT_EQ(RunCli({"--simulate", "1", "dir", "--json", "--results", named}, start).exitCode, 0);
    const CliResult history = RunCli({"history", "--json", "--results", named}, start);
    ASSERT_EQ(history.json.size(), 1) << history.err.toStdString();
    EXPECT_TRUE(history.json[0]["simulated"].toBool());
}

} // namespace

namespace {

// Programs started together on one store each wait their turn: none finds it locked, no row is lost.
TEST(TessaroUpdateRecords, ProgramsStartedTogetherShareTheStore) {
    QTemporaryDir dir;
    const QString store = dir.filePath("results.sqlite");
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (int i = 0; i < 12; ++i)
        runs.push_back(std::make_unique<CliProcess>(
            QStringList{"--simulate", "1", "dir", "--json", "--results", store}));
    int lines = 0;
    for (auto& run : runs) {
        const CliResult r = run->Wait(60000);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        lines += static_cast<int>(r.json.size());
    }
    EXPECT_EQ(lines, 12);
    EXPECT_EQ(StoredResults(store).size(), 12);
}

} // namespace

namespace {

// A fleet's server that the test starts itself: dir writes its rows there through the local spool,
// history reads them back from it, the password comes from a password file and is never said; with
// the server stopped the run still succeeds, says so, and the next run forwards what was kept.
TEST(TessaroUpdateFleet, RowsReachTheServerThroughTheSpoolAndHistoryReadsThem) {
    PgCluster pg;
    if (!pg.Ok() && pg.Why().contains("not installed")) GTEST_SKIP() << pg.Why().toStdString();
    ASSERT_TRUE(pg.Ok()) << pg.Why().toStdString();
    QTemporaryDir state;
    CliStart start;
    start.environment.insert("PGPASSFILE", pg.PassFile());
    start.environment.insert("XDG_STATE_HOME", state.path());
    start.environment.remove("PGPASSWORD");
    // Devices of the test's own: a simulated device's rows never reach a fleet's server (below).
    const auto one = StartDevice(), two = StartDevice();
    const QString portOne = QString::fromStdString(one->SlavePath());
    const QString portTwo = QString::fromStdString(two->SlavePath());
    const CliResult first = RunCli({"dir", "--json", "--results", pg.Url(), portOne, portTwo}, start);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_EQ(first.json.size(), 2);
    EXPECT_EQ(pg.Sql("SELECT count(*) FROM results", "fleet"), "2");

    ASSERT_TRUE(pg.Stop());
    const CliResult away = RunCli({"dir", "--json", "--results", pg.Url(), portOne}, start);
    EXPECT_EQ(away.exitCode, 0) << away.err.toStdString(); // recorded locally: nothing is lost
    EXPECT_EQ(away.err.count("cannot be reached"), 1) << away.err.toStdString();
    EXPECT_TRUE(away.err.contains("1 result is not on the fleet's server")) << away.err.toStdString();
    EXPECT_TRUE(NotJson(away.err).isEmpty()) << away.err.toStdString(); // --json: every line a notice
    ASSERT_TRUE(pg.Start());
    const CliResult back = RunCli({"dir", "--json", "--results", pg.Url(), portTwo}, start);
    EXPECT_EQ(back.exitCode, 0) << back.err.toStdString();
    EXPECT_EQ(pg.Sql("SELECT count(*) FROM results", "fleet"), "4");
    EXPECT_EQ(pg.Sql("SELECT count(DISTINCT uid) FROM results", "fleet"), "4");

    // A simulated device: kept in the local file, marked so, and never forwarded (nor waited for).
    const CliResult trial = RunCli({"--simulate", "1", "dir", "--json", "--results", pg.Url()}, start);
    EXPECT_EQ(trial.exitCode, 0) << trial.err.toStdString();
    EXPECT_FALSE(trial.err.contains("not on the fleet's server")) << trial.err.toStdString();
    EXPECT_EQ(pg.Sql("SELECT count(*) FROM results", "fleet"), "4");
    const QString spool = state.filePath("tessaro-update/results.sqlite");
    EXPECT_EQ(StoredResults(spool).value(trial.json.value(0)["record"].toString()), "listed");

    const CliResult history = RunCli({"history", "--json", "--results", pg.Url()}, start);
    ASSERT_EQ(history.exitCode, 0) << history.err.toStdString();
    ASSERT_EQ(history.json.size(), 4);
    QStringList shown, read;
    for (const QJsonObject& line : first.json + away.json + back.json)
        shown.append(line["record"].toString());
    for (const QJsonObject& record : history.json)
        read.append(record["record"].toString());
    shown.sort();
    read.sort();
    EXPECT_EQ(read, shown);
    for (const QByteArray& err : {first.err, away.err, back.err, history.err})
        EXPECT_FALSE(err.contains(pg.Password().toUtf8())) << err.toStdString();
}

} // namespace

namespace {

// A fleet's server that is set wrong, or not to be trusted, is said as what it is when the program
// starts, which then runs nothing and ends with the status of a usage error; with --json every line
// on standard error is JSON. An outage is not one of these: the run goes on (the test above).
TEST(TessaroUpdateFleet, ASettingToMendOrAServerNotTrustedStopsTheStartAndIsSaidAsSuch) {
    PgCluster pg;
    if (!pg.Ok() && pg.Why().contains("not installed")) GTEST_SKIP() << pg.Why().toStdString();
    ASSERT_TRUE(pg.Ok()) << pg.Why().toStdString();
    QTemporaryDir state;
    // The schema made by its owner, and a role that may log in and nothing more.
    CliStart start;
    start.environment.insert("PGPASSFILE", pg.PassFile());
    start.environment.insert("XDG_STATE_HOME", state.path());
    start.environment.remove("PGPASSWORD");
    ASSERT_EQ(RunCli({"history", "--results", pg.Url()}, start).exitCode, 0);
    ASSERT_FALSE(pg.Sql("CREATE ROLE idle LOGIN PASSWORD 'idle-Pw-4'").isNull());
    {
        QFile pass(pg.PassFile());
        ASSERT_TRUE(pass.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pass.write(QStringLiteral("127.0.0.1:%1:*:fleet:%2\n127.0.0.1:%1:*:idle:idle-Pw-4\n")
                       .arg(pg.Port())
                       .arg(pg.Password())
                       .toUtf8());
    }
    // TLS on the loopback address, the server's certificate from the test's authority.
    TestAuthority ca(pg.Folder() + "/ca", "Fleet test authority");
    TestAuthority other(state.filePath("other"), "Another authority");
    ASSERT_TRUE(ca.Ok() && other.Ok()) << ca.Why().toStdString() << other.Why().toStdString();
    const TestAuthority::Issued server = ca.Issue("server", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_TRUE(!server.key.isEmpty() && pg.GiveToServer(server.key)) << ca.Why().toStdString();
    ASSERT_TRUE(pg.Reconfigure({"ssl = on", QStringLiteral("ssl_cert_file = '%1'").arg(server.certificate),
                                QStringLiteral("ssl_key_file = '%1'").arg(server.key)},
                               {}))
        << pg.Why().toStdString();

    const QString base = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3");
    struct Case {
        QString url;
        const char* said;
    };
    std::vector<Case> cases = {
        {base.arg("fleet").arg(pg.Port()).arg("nosuchdb"), "the database named in the URL does not exist"},
        {base.arg("idle").arg(pg.Port()).arg("fleet"), "the role lacks the rights it needs"},
        {base.arg("nobody-here").arg(pg.Port()).arg("fleet"), "it asks for a password and none is given"},
        {base.arg("fleet").arg(pg.Port()).arg("fleet") +
             "?sslmode=verify-full&sslrootcert=" + other.Certificate(),
         "its certificate fails verification against the authority in sslrootcert"},
        {base.arg("fleet").arg(pg.Port()).arg("fleet") +
             "?sslmode=verify-full&sslrootcert=" + state.filePath("none.crt"),
         "the authority's certificate (sslrootcert) cannot be read"},
    };
    // A name nobody knows, where the resolver says so (without one it cannot tell, and waits).
    if (QHostInfo::fromName("no-such-host.invalid").error() == QHostInfo::HostNotFound)
        cases.push_back({"postgresql://fleet@no-such-host.invalid/fleet", "its host name is not known"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const CliResult r = RunCli({"--simulate", "1", "dir", "--json", "--results", c.url}, start);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.json.isEmpty()) << r.out.toStdString(); // nothing was run
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("cannot be reached")) << r.err.toStdString();
        EXPECT_TRUE(NotJson(r.err).isEmpty()) << NotJson(r.err).join('\n').toStdString();
        EXPECT_FALSE(r.err.contains(pg.Password().toUtf8()) || r.err.contains("idle-Pw-4"));
    }
    // The server trusted over TLS: the run goes through, and its row arrives.
    const auto device = StartDevice(); // a simulated device's row would never be forwarded
    const CliResult trusted = RunCli({"dir", "--json", "--results",
                                      base.arg("fleet").arg(pg.Port()).arg("fleet") +
                                          "?sslmode=verify-full&sslrootcert=" + ca.Certificate(),
                                      QString::fromStdString(device->SlavePath())},
                                     start);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    EXPECT_TRUE(NotJson(trusted.err).isEmpty()) << trusted.err.toStdString();
    EXPECT_EQ(pg.Sql("SELECT count(*) FROM results", "fleet"), "1");
    // history says the same at its start.
    const CliResult history = RunCli({"history", "--json", "--results", cases[0].url}, start);
    EXPECT_EQ(history.exitCode, 2) << history.err.toStdString();
    EXPECT_TRUE(history.err.contains(cases[0].said)) << history.err.toStdString();
}

// Qt's own messages (its plugin loader's, a driver's warnings) come out as the program's notices: with
// --json each is one JSON object.
TEST(TessaroUpdateRecords, QtsOwnMessagesAreNoticesWithJson) {
    QTemporaryDir dir;
    CliStart start;
    start.environment.insert("QT_DEBUG_PLUGINS", "1");
    const CliResult r =
        RunCli({"--simulate", "1", "dir", "--json", "--results", dir.filePath("results.sqlite")}, start);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("\"event\":\"notice\"") && r.err.contains("Qt (qt.core"))
        << r.err.toStdString();
    EXPECT_TRUE(NotJson(r.err).isEmpty()) << NotJson(r.err).join('\n').toStdString();
}

} // namespace
