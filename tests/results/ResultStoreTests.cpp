// The local store on real SQLite files: what goes in comes out, attempts left open by a program that
// was killed are found by the next one, the schema moves forward, and faults say so and lose nothing.

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "StoreFixture.h"
#include "platform/files/OwnerLock.h"
#include "results/ResultLog.h"
#include "results/ResultSchema.h"
#include "results/ResultStore.h"

extern char** environ;

namespace {

struct Store : ::testing::Test {
    QTemporaryDir dir;
    QString Path() const { return dir.filePath(QStringLiteral("state/results.sqlite")); }
    std::unique_ptr<ResultStore> Open(ResultStore::Opening* opening = nullptr) {
        QString error;
        auto store = ResultStore::Open(Path(), &error, opening);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }
};

void ExpectSame(const ResultRecord& a, const ResultRecord& b) {
    EXPECT_EQ(a.uid, b.uid);
    EXPECT_EQ(a.command, b.command);
    EXPECT_EQ(a.started.toMSecsSinceEpoch(), b.started.toMSecsSinceEpoch());
    EXPECT_EQ(a.ended.toMSecsSinceEpoch(), b.ended.toMSecsSinceEpoch());
    EXPECT_EQ(a.host, b.host);
    EXPECT_EQ(a.stationSeq, b.stationSeq);
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_EQ(a.identityRule, b.identityRule);
    EXPECT_EQ(a.usbSerial, b.usbSerial);
    EXPECT_EQ(a.vidPid, b.vidPid);
    EXPECT_EQ(a.usbPort, b.usbPort);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.portNo, b.portNo);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.versionBefore, b.versionBefore);
    EXPECT_EQ(a.versionAfter, b.versionAfter);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.verify, b.verify);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.notes, b.notes);
    EXPECT_EQ(a.label, b.label);
    EXPECT_EQ(a.attempt, b.attempt);
    EXPECT_EQ(a.programVersion, b.programVersion);
    EXPECT_EQ(a.station, b.station);
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_EQ(a.triedAgain, b.triedAgain);
    EXPECT_EQ(a.simulated, b.simulated);
}

TEST_F(Store, EveryFieldComesBackAsWrittenAndAWriteAgainReplacesTheRow) {
    auto store = Open();
    ResultRecord r = SampleRecord(
        QStringLiteral("A600XYZ"), QStringLiteral("accepted"),
        QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089+01:00"), Qt::ISODateWithMs));
    r.station = QStringLiteral("line-3 B");
    r.triedAgain = true;
    r.simulated = true;
    QString error;
    ASSERT_TRUE(store->Write(r, &error)) << error.toStdString();
    r.result = QStringLiteral("not-back");
    r.versionAfter.clear();
    ASSERT_TRUE(store->Write(r, &error)) << error.toStdString();

    const auto back = store->LastDecisive(r.identity, &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    ExpectSame(*back, r);
    RawDb raw(Path());
    EXPECT_EQ(raw.Value(QStringLiteral("SELECT count(*) FROM results")).toInt(), 1);
    // The times are kept with their offset, as written.
    EXPECT_EQ(raw.Value(QStringLiteral("SELECT started_ms FROM results")).toLongLong(),
              r.started.toMSecsSinceEpoch());
    EXPECT_EQ(ParseIsoTime(raw.Value(QStringLiteral("SELECT started_at FROM results")).toString()),
              r.started);
}

// A station's line is named by the station, its run and its line number: once, across the station's
// restarts (each a run of its own) and beside another station on the same machine.
TEST_F(Store, AStationsLineIsNamedOnceByStationRunAndNumber) {
    auto store = Open();
    const QDateTime now = QDateTime::currentDateTime();
    ResultRecord first = SampleRecord(QStringLiteral("S1"), QStringLiteral("accepted"), now);
    first.stationSeq = 1;
    QString error;
    ASSERT_TRUE(store->Write(first, &error)) << error.toStdString();
    ResultRecord restarted = SampleRecord(QStringLiteral("S2"), QStringLiteral("accepted"), now);
    restarted.stationSeq = 1; // a restart numbers from 1 again, in a run of its own
    EXPECT_TRUE(store->Write(restarted, &error)) << error.toStdString();
    ResultRecord beside = SampleRecord(QStringLiteral("S3"), QStringLiteral("accepted"), now);
    beside.runId = first.runId;
    beside.station = QStringLiteral("line-3 B");
    beside.stationSeq = 1;
    EXPECT_TRUE(store->Write(beside, &error)) << error.toStdString();
    // No line twice: the same station, run and number is another row's.
    ResultRecord twice = SampleRecord(QStringLiteral("S4"), QStringLiteral("accepted"), now);
    twice.runId = first.runId;
    twice.stationSeq = 1;
    EXPECT_FALSE(store->Write(twice, &error));
    // Rows that are no line of a station (seq 0) are not lines: as many as there are.
    for (const char* serial : {"D1", "D2"}) {
        ResultRecord read = SampleRecord(QString::fromLatin1(serial), QStringLiteral("listed"), now, "dir");
        read.runId = first.runId;
        read.stationSeq = 0;
        EXPECT_TRUE(store->Write(read, &error)) << error.toStdString();
    }
    RawDb raw(Path());
    EXPECT_EQ(raw.Value(QStringLiteral("SELECT count(*) FROM results")).toInt(), 5);
}

// Which row decides whether a device is run again: the newest of its update attempts.
TEST_F(Store, TheNewestUpdateAttemptDecides) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> rows; // (command, result), oldest first
        const char* decides;                                   // nullptr: none
    };
    const std::vector<Case> cases = {
        {"accepted", {{"station", "accepted"}}, "accepted"},
        {"failed after accepted", {{"station", "accepted"}, {"station", "no-answer"}}, "no-answer"},
        {"already-updated lines do not decide",
         {{"update", "accepted"}, {"station", "already-updated"}},
         "accepted"},
        {"a directory read does not decide", {{"station", "cut-off"}, {"dir", "listed"}}, "cut-off"},
        {"a held line does not decide", {{"station", "cut-off"}, {"station", "held"}}, "cut-off"},
        {"a device sent nothing for want of a record is as it was",
         {{"station", "accepted"}, {"station", "not-recorded"}},
         "accepted"},
        {"only reads", {{"dir", "listed"}, {"station", "listed"}}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = Open();
        const QString serial = QStringLiteral("S%1").arg(++n);
        QDateTime t = QDateTime::currentDateTime().addDays(-1);
        QString error;
        for (const auto& [command, result] : c.rows) {
            t = t.addSecs(60);
            ASSERT_TRUE(store->Write(
                SampleRecord(serial, QString::fromLatin1(result), t, QString::fromLatin1(command)), &error));
        }
        // Another device's newer rows change nothing.
        ASSERT_TRUE(store->Write(
            SampleRecord(QStringLiteral("OTHER"), QStringLiteral("refused"), t.addSecs(5)), &error));
        const auto decisive = store->LastDecisive(QStringLiteral("serial:0403:6001:") + serial, &error);
        if (c.decides) {
            ASSERT_TRUE(decisive.has_value());
            EXPECT_EQ(decisive->result.toStdString(), c.decides);
        } else {
            EXPECT_FALSE(decisive.has_value());
        }
    }
}

// Another program that holds a row open, seen from this one: a child process that takes the row's
// owner's lock (as a store does) and then runs on, or ends.
class OtherProgram {
public:
    enum End { KeepsRunning, EndsAndIsReaped, EndsAsAZombie };

    OtherProgram(const std::filesystem::path& lock, End end) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string error;
            const auto held = OwnerLock::Take(lock, &error);
            const char said = held ? 'y' : 'n';
            (void)!::write(ready[1], &said, 1);
            if (end == KeepsRunning) ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char said = 0;
        if (::read(ready[0], &said, 1) != 1 || said != 'y') pid_ = -1;
        ::close(ready[0]);
        if (pid_ > 0 && end == EndsAndIsReaped) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
        }
        if (pid_ > 0 && end == EndsAsAZombie) {
            // Ended, its files closed, and nobody has asked for its exit status: still in the process table.
            int waited = 0;
            while (State() != 'Z' && waited++ < 500)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~OtherProgram() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t Pid() const { return pid_; }
    // Its state in the process table ('Z' a zombie), 0 when it has none.
    char State() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
        if (!stat.open(QIODevice::ReadOnly)) return 0;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line[close + 2] : 0;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A live process that has nothing to do with the store, for a process id taken again.
class UnrelatedProcess {
public:
    UnrelatedProcess() {
        char program[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {program, seconds, nullptr};
        if (::posix_spawnp(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~UnrelatedProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// An attempt left open by a program that has ended (killed, or the power lost) is cut off at the next
// start, once; one held by a program that runs is left alone. Whether it runs is asked of the lock
// that it holds, never of its process id: a program that was killed and not yet reaped is a zombie
// with its id, and an id can be taken again by an unrelated process.
TEST_F(Store, AnAttemptIsCutOffWhenItsOwnerNoLongerHoldsItsLock) {
    const QString ownersFolder = Path() + QStringLiteral(".owners");
    const auto lockOf = [&](const QString& owner) {
        return std::filesystem::path((ownersFolder + u'/' + owner + QStringLiteral(".lock")).toStdString());
    };
    struct Case {
        const char* what;
        std::function<std::unique_ptr<OtherProgram>(const std::filesystem::path& lock)> program;
        std::function<qint64(const OtherProgram*)> pid; // recorded as the row's process
        bool cutOff;
    };
    UnrelatedProcess unrelated;
    ASSERT_GT(unrelated.Pid(), 0);
    const std::vector<Case> cases = {
        {"killed and reaped",
         [](const auto& lock) { return std::make_unique<OtherProgram>(lock, OtherProgram::EndsAndIsReaped); },
         [](const OtherProgram* p) { return static_cast<qint64>(p->Pid()); }, true},
        {"killed, a zombie not yet reaped",
         [](const auto& lock) { return std::make_unique<OtherProgram>(lock, OtherProgram::EndsAsAZombie); },
         [](const OtherProgram* p) { return static_cast<qint64>(p->Pid()); }, true},
        {"its id now another live process's, its lock left behind",
         [](const auto& lock) { return std::make_unique<OtherProgram>(lock, OtherProgram::EndsAndIsReaped); },
         [&](const OtherProgram*) { return static_cast<qint64>(unrelated.Pid()); }, true},
        {"its id now this process's, its lock gone",
         [](const auto&) { return std::unique_ptr<OtherProgram>(); },
         [](const OtherProgram*) { return static_cast<qint64>(::getpid()); }, true},
        {"another program that runs",
         [](const auto& lock) { return std::make_unique<OtherProgram>(lock, OtherProgram::KeepsRunning); },
         [](const OtherProgram* p) { return static_cast<qint64>(p->Pid()); }, false},
    };
    const QDateTime started = QDateTime::currentDateTime().addSecs(-30);
    // This program's own store holds a row open all along: it runs, so its row stays open.
    auto own = Open();
    ResultRecord running = SampleRecord(QStringLiteral("RUN1"), {}, started);
    running.ended = QDateTime();
    QString error;
    ASSERT_TRUE(own->Begin(running, &error)) << error.toStdString();
    std::vector<std::unique_ptr<OtherProgram>> programs;
    QStringList cutUids;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QString owner = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ResultRecord open = SampleRecord(QStringLiteral("OPEN%1").arg(i), {}, started);
        open.ended = QDateTime();
        ASSERT_TRUE(own->Begin(open, &error)) << error.toStdString();
        programs.push_back(cases[i].program(lockOf(owner)));
        if (programs.back()) {
            ASSERT_GT(programs.back()->Pid(), 0);
            if (std::string_view(cases[i].what).find("zombie") != std::string_view::npos) {
                ASSERT_EQ(programs.back()->State(), 'Z');
            }
        }
        RawDb raw(Path());
        QSqlQuery q(raw.Db());
        q.prepare(QStringLiteral("UPDATE results SET open_pid = ?, open_owner = ? WHERE uid = ?"));
        q.addBindValue(cases[i].pid(programs.back().get()));
        q.addBindValue(owner);
        q.addBindValue(open.uid);
        ASSERT_TRUE(q.exec());
        if (cases[i].cutOff) cutUids.append(open.uid);
    }
    // A row of an older program, which named no lock: taken as cut off (the device waits for the
    // operator), though its process id is alive.
    {
        ResultRecord legacy = SampleRecord(QStringLiteral("OLD1"), {}, started);
        legacy.ended = QDateTime();
        ASSERT_TRUE(own->Begin(legacy, &error)) << error.toStdString();
        RawDb raw(Path());
        ASSERT_TRUE(raw.Exec(
            QStringLiteral("UPDATE results SET open_owner = NULL WHERE uid = '%1'").arg(legacy.uid)));
        cutUids.append(legacy.uid);
    }

    ResultStore::Opening opening;
    auto store = Open(&opening);
    ASSERT_TRUE(store);
    QStringList found;
    for (const ResultRecord& r : opening.cutOff) {
        found.append(r.uid);
        EXPECT_EQ(r.result, QStringLiteral("cut-off"));
    }
    EXPECT_EQ(found, cutUids);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QString identity = SampleRecord(QStringLiteral("OPEN%1").arg(i), {}, started).identity;
        const auto decisive = store->LastDecisive(identity, &error);
        EXPECT_EQ(decisive.has_value(), cases[i].cutOff);
        if (decisive) {
            EXPECT_EQ(decisive->result, QStringLiteral("cut-off"));
        }
    }
    // The rows of the programs that run (this one, and the other) stay open, and are not decisive yet.
    EXPECT_FALSE(store->LastDecisive(running.identity, &error).has_value());
    // The locks that nobody holds are cleared away; those of the programs that run are kept.
    const QStringList locks = QDir(ownersFolder).entryList({QStringLiteral("*.lock")}, QDir::Files);
    EXPECT_EQ(locks.size(), 3) << locks.join(u' ').toStdString(); // own, store, and the other program's
    store.reset();
    ResultStore::Opening again;
    Open(&again);
    EXPECT_TRUE(again.cutOff.isEmpty());
}

// A program that still held its row when this one opened the store, and has ended since (killed
// while its threads were still going down, say): the row is cut off when its device is asked for.
TEST_F(Store, AnAttemptWhoseOwnerEndsLaterIsCutOffWhenItsDeviceIsAskedFor) {
    auto store = Open();
    ResultRecord open = SampleRecord(QStringLiteral("LATE1"), {}, QDateTime::currentDateTime());
    open.ended = QDateTime();
    QString error;
    ASSERT_TRUE(store->Begin(open, &error)) << error.toStdString();
    const QString owner = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto other = std::make_unique<OtherProgram>(
        std::filesystem::path(
            (Path() + QStringLiteral(".owners/") + owner + QStringLiteral(".lock")).toStdString()),
        OtherProgram::KeepsRunning);
    ASSERT_GT(other->Pid(), 0);
    {
        RawDb raw(Path());
        ASSERT_TRUE(raw.Exec(
            QStringLiteral("UPDATE results SET open_owner = '%1' WHERE uid = '%2'").arg(owner, open.uid)));
    }
    ResultStore::Opening opening;
    auto later = Open(&opening);
    EXPECT_TRUE(opening.cutOff.isEmpty());
    EXPECT_FALSE(later->LastDecisive(open.identity, &error).has_value()) << "its program runs";
    other.reset(); // killed and reaped
    const auto decisive = later->LastDecisive(open.identity, &error);
    ASSERT_TRUE(decisive.has_value()) << error.toStdString();
    EXPECT_EQ(decisive->uid, open.uid);
    EXPECT_EQ(decisive->result, QStringLiteral("cut-off"));
    EXPECT_TRUE(decisive->message.startsWith(QStringLiteral("cut off: the program ended")));
}

// A store that was closed with a row still open (its program ended without a result for it) leaves
// that row to be cut off, and its own lock is gone with it.
TEST_F(Store, AStoreClosedWithARowOpenLeavesItToBeCutOff) {
    ResultRecord open = SampleRecord(QStringLiteral("CUT1"), {}, QDateTime::currentDateTime());
    open.ended = QDateTime();
    {
        auto store = Open();
        QString error;
        ASSERT_TRUE(store->Begin(open, &error)) << error.toStdString();
    }
    EXPECT_TRUE(QDir(Path() + QStringLiteral(".owners"))
                    .entryList({QStringLiteral("*.lock")}, QDir::Files)
                    .isEmpty());
    ResultStore::Opening opening;
    auto store = Open(&opening);
    ASSERT_EQ(opening.cutOff.size(), 1);
    EXPECT_EQ(opening.cutOff[0].uid, open.uid);
    EXPECT_EQ(opening.cutOff[0].file, open.file);
}

TEST_F(Store, AnOlderSchemaIsBroughtForwardKeepingItsRowsAndANewerOneIsLeftAlone) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("state"))));
    {
        RawDb raw(Path());
        QSqlDatabase db = raw.Db();
        QString error;
        ASSERT_TRUE(MigrateResults(db, SqlDialect::Sqlite, &error, 1)) << error.toStdString();
        ASSERT_TRUE(raw.Exec(QStringLiteral(
            "INSERT INTO results (uid, command, started_at, started_ms, ended_at, ended_ms, host, identity, "
            "identity_rule, path, result) VALUES ('old-1', 'station', '2025-01-02T03:04:05.000+00:00', "
            "1735787045000, "
            "'2025-01-02T03:04:09.000+00:00', 1735787049000, 'line-1', 'path:/dev/ttyUSB0', 'path', "
            "'/dev/ttyUSB0', "
            "'accepted')")));
        EXPECT_EQ(raw.Value(QStringLiteral("SELECT version FROM schema_version")).toInt(), 1);
    }
    {
        auto store = Open();
        QString error;
        const auto old = store->LastDecisive(QStringLiteral("path:/dev/ttyUSB0"), &error);
        ASSERT_TRUE(old.has_value()) << error.toStdString();
        EXPECT_EQ(old->uid, QStringLiteral("old-1"));
        EXPECT_EQ(old->label, QString());
        EXPECT_EQ(old->attempt, 1);
        EXPECT_EQ(old->station, QStringLiteral("line-1")) << "a row of before was its host's station";
        EXPECT_TRUE(old->runId.isEmpty());
        EXPECT_FALSE(old->triedAgain);
        EXPECT_FALSE(old->simulated);
    }
    {
        RawDb raw(Path());
        EXPECT_EQ(raw.Value(QStringLiteral("SELECT version FROM schema_version")).toInt(),
                  kResultsSchemaVersion);
        ASSERT_TRUE(raw.Exec(QStringLiteral("UPDATE schema_version SET version = 99")));
    }
    QString error;
    EXPECT_FALSE(ResultStore::Open(Path(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("newer"))) << error.toStdString();
    RawDb raw(Path());
    EXPECT_EQ(raw.Value(QStringLiteral("SELECT count(*) FROM results")).toInt(), 1);
}

TEST_F(Store, ADamagedFileIsKeptAsideUntouchedAndANewStoreBegins) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("state"))));
    QByteArray garbage(8192, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 37) & 0xff);
    {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    ResultStore::Opening opening;
    auto store = Open(&opening);
    ASSERT_TRUE(store);
    ASSERT_FALSE(opening.keptAside.isEmpty());
    QFile aside(opening.keptAside);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), garbage);
    QString error;
    EXPECT_TRUE(store->Write(
        SampleRecord(QStringLiteral("NEW"), QStringLiteral("accepted"), QDateTime::currentDateTime()),
        &error))
        << error.toStdString();
}

TEST_F(Store, AStoreLockedByAnotherProcessSaysSoAndTheLogNotesIt) {
    auto store = Open();
    RawDb other(Path());
    ASSERT_TRUE(other.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
    ResultLog log(std::move(store));
    QString said;
    int times = 0;
    log.SetFirstFault([&](const QString& note) {
        said = note;
        ++times;
    });
    const QString note = log.Write(
        SampleRecord(QStringLiteral("L1"), QStringLiteral("accepted"), QDateTime::currentDateTime()));
    EXPECT_TRUE(note.startsWith(QStringLiteral("not recorded: the results store "))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("locked by another process"))) << note.toStdString();
    EXPECT_TRUE(log.Failed());
    other.Exec(QStringLiteral("ROLLBACK"));
    // Free again: written, and the first fault was said once.
    EXPECT_EQ(log.Write(SampleRecord(QStringLiteral("L2"), QStringLiteral("accepted"),
                                     QDateTime::currentDateTime())),
              QString());
    EXPECT_EQ(times, 1);
    EXPECT_EQ(said, note);
}

// A result the store could not take (locked, its disk full) is kept and written, before anything newer,
// once the store takes writes again; an attempt is not opened while results wait; what still waits
// when the log ends is tried once more then.
TEST_F(Store, AResultTheStoreCouldNotTakeIsWrittenOnceItCanInOrder) {
    const QDateTime now = QDateTime::currentDateTime();
    const ResultRecord first = SampleRecord(QStringLiteral("K1"), QStringLiteral("accepted"), now);
    const ResultRecord second = SampleRecord(QStringLiteral("K2"), QStringLiteral("refused"), now);
    const ResultRecord third = SampleRecord(QStringLiteral("K3"), QStringLiteral("lost"), now);
    const ResultRecord last = SampleRecord(QStringLiteral("K4"), QStringLiteral("accepted"), now);
    const auto rowOf = [&](const RawDb& raw, const ResultRecord& r) {
        return raw.Value(QStringLiteral("SELECT id FROM results WHERE uid = '%1'").arg(r.uid));
    };
    {
        ResultLog log(Open());
        int written = 0;
        log.SetWritten([&] { ++written; });
        RawDb other(Path());
        ASSERT_TRUE(other.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_TRUE(log.Write(first).startsWith(QStringLiteral("not recorded: ")));
        EXPECT_TRUE(log.Write(second).startsWith(QStringLiteral("not recorded: ")));
        EXPECT_EQ(log.Kept(), 2);
        other.Exec(QStringLiteral("ROLLBACK"));
        // Free again: while the two wait nothing is opened before them, and the next write takes all.
        ASSERT_TRUE(other.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_FALSE(log.Begin(third).isEmpty());
        other.Exec(QStringLiteral("ROLLBACK"));
        EXPECT_EQ(log.Write(third), QString());
        EXPECT_EQ(log.Kept(), 0);
        EXPECT_EQ(written, 3);
        RawDb raw(Path());
        ASSERT_TRUE(rowOf(raw, first).isValid());
        ASSERT_TRUE(rowOf(raw, second).isValid());
        ASSERT_TRUE(rowOf(raw, third).isValid());
        EXPECT_LT(rowOf(raw, first).toLongLong(), rowOf(raw, second).toLongLong());
        EXPECT_LT(rowOf(raw, second).toLongLong(), rowOf(raw, third).toLongLong());
        // One more that cannot be written now: it waits for the log's end.
        ASSERT_TRUE(other.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_FALSE(log.Write(last).isEmpty());
        other.Exec(QStringLiteral("ROLLBACK"));
        EXPECT_FALSE(rowOf(raw, last).isValid());
    }
    RawDb raw(Path());
    EXPECT_TRUE(rowOf(raw, last).isValid()) << "written when the log ended";
    EXPECT_EQ(raw.Value(QStringLiteral("SELECT COUNT(*) FROM results")).toInt(), 4) << "each row once";
}

TEST_F(Store, AStoreThatCannotBeHadGivesItsReasonAndEveryWriteNotesIt) {
    // A folder where the file should be.
    ASSERT_TRUE(QDir().mkpath(Path()));
    QString error;
    EXPECT_FALSE(ResultStore::Open(Path(), &error));
    EXPECT_TRUE(error.contains(Path())) << error.toStdString();
    ResultLog log(error);
    const ResultRecord r =
        SampleRecord(QStringLiteral("X"), QStringLiteral("accepted"), QDateTime::currentDateTime());
    EXPECT_EQ(log.Write(r), QStringLiteral("not recorded: ") + error);
    EXPECT_EQ(log.Begin(r), QStringLiteral("not recorded: ") + error);
    EXPECT_TRUE(log.Failed());
    // --results none: nothing recorded and nothing said.
    ResultLog none;
    EXPECT_EQ(none.Write(r), QString());
    EXPECT_FALSE(none.Failed());
}

TEST_F(Store, AReadOnlyStoreSaysSoWhenOpened) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only file all the same; the unprivileged pass runs this";
    Open().reset();
    ASSERT_TRUE(QFile::setPermissions(Path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QString error;
    EXPECT_FALSE(ResultStore::Open(Path(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("read-only"))) << error.toStdString();
}

// Many sessions open their rows at once from their own threads while the main thread writes outcomes:
// every row is there once.
TEST_F(Store, WritesFromManyThreadsAtOnceAllArrive) {
    auto store = Open();
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ResultRecord r = SampleRecord(QStringLiteral("T%1-%2").arg(t).arg(i),
                                              QStringLiteral("accepted"), QDateTime::currentDateTime());
                QString error;
                if (!store->Begin(r, &error) || !store->Write(r, &error)) ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    RawDb raw(Path());
    EXPECT_EQ(raw.Value(QStringLiteral("SELECT count(*) FROM results WHERE result = 'accepted'")).toInt(),
              kThreads * kEach);
    EXPECT_EQ(raw.Value(QStringLiteral("SELECT count(*) FROM results WHERE open_pid IS NOT NULL")).toInt(),
              0);
}

} // namespace
