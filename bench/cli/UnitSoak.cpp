// A station's shift under trouble: `tessaro-update station --unit-by label` with a fleet's PostgreSQL
// server, units (tessaro-sim programs on pseudo-terminals, places without serial numbers) plugged and
// pulled at random into the slots of a watched folder, labels scanned on the station's standard input
// for about half of the plugs, the store's disk filled for a minute, the server stopped twice and
// started again, the station killed twice with SIGKILL and started again at once.
//
//   unit_soak [--minutes M] [--slots N] [--seed S] [--program PATH] [--sim PATH]
//             (defaults: 60 minutes, 6 slots, a random seed, the built tessaro-update and tessaro-sim)
//
// The plan, as parts of the length: the station killed at 15 % and 30 %, the server stopped at 45 %
// and 75 % (for 45 s each), the disk full from 60 % for 60 s. The last run of the station is the
// longest (from 30 % to the end): its memory and descriptors are compared at its start and end.
//
// A label is scanned for a plug only when no other plugged device waits for one (a scan goes to the
// device waiting longest); a plug without a scan waits, is sent nothing and is pulled in time. A unit
// plugged again is scanned again. The store's disk is a tmpfs of its own (when run as root; else the
// step is skipped and said).
//
// Checked at the end, from the store, the server and the devices' own transcripts:
//   - every line is a row of the store with that result; lines that say they were not recorded are
//     told apart (they must all come from the minute the disk was full, and are still counted as
//     missing rows); every scanned plug that stayed in for 10 s while its station ran has a line;
//   - no device received the update command twice;
//   - every row's label is the one scanned for the device plugged at that place at that time;
//   - every finished row of the store is on the server with the same result, and the server has no
//     other;
//   - the station's memory and descriptors at the start and the end of its last run.
// Exit status 0 when every check held, 1 otherwise.

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "PgCluster.h"

namespace {

using Clock = std::chrono::steady_clock;

qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

long StatusField(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ')[0].toLong();
    return -1;
}

long Descriptors(qint64 pid) {
    return static_cast<long>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System).size());
}

struct Figures {
    long rssKiB = 0;
    long descriptors = 0;
    long threads = 0;
};

Figures Measure(qint64 pid) {
    return {StatusField(pid, "VmRSS:"), Descriptors(pid), StatusField(pid, "Threads:")};
}

void Print(const char* when, const Figures& f) {
    std::printf("%s: station rss %ld KiB, %ld descriptors, %ld threads\n", when, f.rssKiB, f.descriptors,
                f.threads);
    std::fflush(stdout);
}

// A simulated unit: a tessaro-sim program of its own, its transcript in a file.
struct Unit {
    std::unique_ptr<QProcess> process;
    QString slave;
    QString transcript;
    QString label; // empty: never scanned
};

// One plug of a unit into a slot.
struct Plug {
    int slot = 0;
    int unit = 0;
    bool scanned = false;
    qint64 atMs = 0;
    std::optional<qint64> pulledMs;
    int stationRun = 0;     // which start of the station it was plugged under
    bool cutByKill = false; // the station was killed while it was plugged
};

struct Row {
    QString uid, identity, label, path, result;
    qint64 startedMs = 0;
    bool forwarded = false;
};

class UnitSoak {
public:
    UnitSoak(QString program, QString sim, int slotCount, unsigned seed)
        : program_(std::move(program)), sim_(std::move(sim)), slots_(slotCount), random_(seed) {}

    ~UnitSoak() {
        if (station_) {
            station_->kill();
            station_->waitForFinished(5000);
        }
        for (Unit& u : units_) {
            u.process->terminate();
            u.process->waitForFinished(2000);
        }
        if (mounted_) QProcess::execute(QStringLiteral("umount"), {store_});
    }

    int Run(std::chrono::seconds length) {
        if (!work_.isValid()) return Fail("cannot make a temporary folder");
        if (!cluster_.Ok())
            return Fail(("no PostgreSQL server: " + cluster_.Why()).toLocal8Bit().constData());
        folder_ = work_.filePath(QStringLiteral("ports"));
        store_ = work_.filePath(QStringLiteral("state"));
        QDir().mkpath(folder_);
        QDir().mkpath(store_);
        if (::geteuid() == 0) {
            mounted_ = QProcess::execute(QStringLiteral("mount"),
                                         {"-t", "tmpfs", "-o", "size=16m", "tmpfs", store_}) == 0;
            if (!mounted_)
                std::printf("the store's tmpfs could not be mounted: the disk-full step is skipped\n");
        } else {
            std::printf("not root: no filesystem of its own for the store, the disk-full step is skipped\n");
        }
        spool_ = store_ + QStringLiteral("/tessaro-update/results.sqlite");

        const auto start = Clock::now();
        const auto at = [&](double part) {
            return start + std::chrono::duration_cast<Clock::duration>(length * part);
        };
        struct Event {
            Clock::time_point when;
            int kind; // 0 kill, 1 server stop, 2 disk full
            bool done = false;
        };
        std::vector<Event> events{{at(0.15), 0}, {at(0.30), 0}, {at(0.45), 1}, {at(0.75), 1}, {at(0.60), 2}};

        if (!StartStation()) return Fail("the station did not start");
        Pump(std::chrono::seconds(2));
        Print("first run's start", Measure(station_->processId()));

        std::uniform_int_distribution<int> pause(300, 2500), slot(0, slots_ - 1), coin(0, 99);
        plugged_.assign(static_cast<size_t>(slots_), -1);
        // When the server starts again and the disk has room again; max(): nothing pending.
        Clock::time_point serverBack = Clock::time_point::max(), diskBack = Clock::time_point::max();
        while (Clock::now() < start + length) {
            Pump(std::chrono::milliseconds(pause(random_)));
            if (station_->state() != QProcess::Running) {
                std::printf("the station ended by itself (status %d): started again\n", station_->exitCode());
                ++unexpectedEnds_;
                StartStation();
            }
            PullForgotten();
            const int s = slot(random_);
            if (plugged_[static_cast<size_t>(s)] >= 0)
                Pull(s);
            else
                PlugSome(s, coin(random_));
            for (Event& e : events) {
                if (e.done || Clock::now() < e.when) continue;
                e.done = true;
                if (e.kind == 0) KillStation();
                if (e.kind == 1) {
                    std::printf("the server is stopped: %s\n", cluster_.Stop() ? "yes" : "FAILED");
                    serverBack = Clock::now() + std::chrono::seconds(45);
                }
                if (e.kind == 2 && mounted_) {
                    fullFromMs_ = NowMs();
                    FillDisk();
                    diskBack = Clock::now() + std::chrono::seconds(60);
                }
            }
            if (Clock::now() >= serverBack) {
                serverBack = Clock::time_point::max();
                std::printf("the server is started again: %s\n", cluster_.Start() ? "yes" : "FAILED");
            }
            if (Clock::now() >= diskBack) {
                diskBack = Clock::time_point::max();
                QFile::remove(fill_);
                fullToMs_ = NowMs();
                std::printf("the disk has room again\n");
            }
        }
        if (serverBack != Clock::time_point::max()) cluster_.Start();
        if (diskBack != Clock::time_point::max()) {
            QFile::remove(fill_);
            fullToMs_ = NowMs();
        }
        // Let what runs finish, then pull everything, and let the spool reach the server.
        Pump(std::chrono::seconds(15));
        for (int s = 0; s < slots_; ++s)
            if (plugged_[static_cast<size_t>(s)] >= 0) Pull(s);
        Pump(std::chrono::seconds(3));
        const auto forwardUntil = Clock::now() + std::chrono::seconds(90);
        while (Clock::now() < forwardUntil && Unforwarded() > 0)
            Pump(std::chrono::seconds(1));
        Print("last run's start", lastRunStart_);
        const Figures end = Measure(station_->processId());
        Print("last run's end", end);
        station_->terminate();
        station_->waitForFinished(20000);
        Pump(std::chrono::milliseconds(100));
        return Check(end);
    }

private:
    int Fail(const char* why) {
        std::fprintf(stderr, "unit_soak: %s\n", why);
        return 1;
    }

    bool StartStation() {
        ++stationRuns_;
        station_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), store_);
        env.insert(QStringLiteral("PGPASSFILE"), cluster_.PassFile());
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        station_->setProcessEnvironment(env);
        station_->setProgram(program_);
        station_->setArguments({"station", "--latest", "--yes", "--json", "--unit-by", "label", "--retries",
                                "1", "--station", "soak", "--ports-from", "dir:" + folder_, "--match",
                                folder_ + "/slot-*", "--results", cluster_.Url()});
        station_->start();
        if (!station_->waitForStarted()) return false;
        if (stationRuns_ == 3) {
            Pump(std::chrono::seconds(2));
            lastRunStart_ = Measure(station_->processId());
        }
        return true;
    }

    // A plug without a scan waits for its label; the operator takes it out after a few seconds (else
    // the next scan would go to it).
    void PullForgotten() {
        for (int s = 0; s < slots_; ++s) {
            const int u = plugged_[static_cast<size_t>(s)];
            if (u >= 0 && !plugs_[openPlug_[u]].scanned && NowMs() - plugs_[openPlug_[u]].atMs > 3000)
                Pull(s);
        }
    }

    void KillStation() {
        // The kill finds a unit as its update command went out: a slow one (a second a reply) is plugged
        // and scanned, and the station killed once the unit has the command and before it answers.
        for (int s = 0; s < slots_; ++s)
            if (plugged_[static_cast<size_t>(s)] < 0 && !AnyoneWaiting()) {
                PlugSome(s, 98, 1000);
                const auto until = Clock::now() + std::chrono::seconds(15);
                while (Clock::now() < until && UpdateCommands(units_.back().transcript) == 0)
                    Pump(std::chrono::milliseconds(50));
                break;
            }
        std::printf(
            "the station is killed (SIGKILL) with %d devices plugged\n",
            static_cast<int>(std::count_if(plugged_.begin(), plugged_.end(), [](int u) { return u >= 0; })));
        ::kill(static_cast<pid_t>(station_->processId()), SIGKILL);
        station_->waitForFinished(10000);
        Pump(std::chrono::milliseconds(50));
        // The operator pulls what was plugged (a station starts with the ports it sees plugged in later).
        for (int s = 0; s < slots_; ++s) {
            const int u = plugged_[static_cast<size_t>(s)];
            if (u < 0) continue;
            plugs_[openPlug_[u]].cutByKill = true;
            Pull(s);
        }
        StartStation();
        Pump(std::chrono::seconds(1));
    }

    void FillDisk() {
        fill_ = store_ + QStringLiteral("/fill");
        QFile f(fill_);
        if (!f.open(QIODevice::WriteOnly)) return;
        const QByteArray block(64 * 1024, 'x');
        qint64 written = 0;
        while (f.write(block) == block.size() && f.flush())
            written += block.size();
        f.close();
        std::printf("the store's disk is full (%lld KiB written)\n", static_cast<long long>(written / 1024));
        fflush(stdout);
    }

    bool AnyoneWaiting() const {
        for (int u : plugged_)
            if (u >= 0 && !plugs_[openPlug_.at(u)].scanned) return true;
        return false;
    }

    // Plugs a new unit, or one that has a label already (plugged again), into slot s; scans its label
    // for about half the plugs, when no other device waits for one.
    void PlugSome(int s, int dice, int delayMs = -1) {
        int unit = -1;
        if (dice < 25) {
            std::vector<int> again;
            for (size_t i = 0; i < units_.size(); ++i)
                if (!units_[i].label.isEmpty() && !openPlug_.count(static_cast<int>(i)))
                    again.push_back(static_cast<int>(i));
            if (!again.empty())
                unit = again[std::uniform_int_distribution<size_t>(0, again.size() - 1)(random_)];
        }
        const bool scan = (unit >= 0 || dice % 2 == 0);
        if (scan && AnyoneWaiting()) return; // the scan would go to the device waiting: later
        if (unit < 0) unit = NewUnit(delayMs);
        if (unit < 0) return;
        Unit& u = units_[static_cast<size_t>(unit)];
        if (!QFile::link(u.slave, SlotPath(s))) return;
        plugged_[static_cast<size_t>(s)] = unit;
        plugs_.push_back({s, unit, scan, NowMs(), std::nullopt, stationRuns_, false});
        openPlug_[unit] = plugs_.size() - 1;
        if (scan) {
            Pump(std::chrono::milliseconds(200)); // the plug is seen, then the scan goes to it
            if (u.label.isEmpty()) u.label = QStringLiteral("U-%1").arg(unit, 4, 10, QLatin1Char('0'));
            station_->write(u.label.toUtf8() + '\n');
        }
    }

    // delayMs: before each reply (-1: at random, 10 to 120 ms).
    int NewUnit(int delayMs) {
        Unit u;
        u.process = std::make_unique<QProcess>();
        u.transcript = work_.filePath(QStringLiteral("unit-%1.log").arg(units_.size()));
        const int delay = delayMs >= 0 ? delayMs : std::uniform_int_distribution<int>(10, 120)(random_);
        u.process->start(sim_, {"--delay", QString::number(delay), "--transcript", u.transcript});
        if (!u.process->waitForStarted() || !u.process->waitForReadyRead(5000)) return -1;
        u.slave = QString::fromLocal8Bit(u.process->readLine()).trimmed();
        if (u.slave.isEmpty()) return -1;
        units_.push_back(std::move(u));
        return static_cast<int>(units_.size()) - 1;
    }

    QString SlotPath(int s) const { return QDir(folder_).filePath(QStringLiteral("slot-%1").arg(s)); }

    void Pull(int s) {
        const int unit = plugged_[static_cast<size_t>(s)];
        QFile::remove(SlotPath(s));
        plugged_[static_cast<size_t>(s)] = -1;
        plugs_[openPlug_[unit]].pulledMs = NowMs();
        openPlug_.erase(unit);
    }

    void Pump(Clock::duration d) {
        const auto until = Clock::now() + d;
        do {
            if (station_->state() == QProcess::Running)
                station_->waitForReadyRead(20);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out_ += station_->readAllStandardOutput();
            err_ += station_->readAllStandardError();
            qsizetype end;
            while ((end = out_.indexOf('\n')) >= 0) {
                const QJsonObject line = QJsonDocument::fromJson(out_.left(end)).object();
                out_.remove(0, end + 1);
                if (line.contains(QStringLiteral("result"))) lines_.push_back(line);
            }
        } while (Clock::now() < until);
    }

    std::vector<Row> LocalRows() const {
        std::vector<Row> rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
            db.setDatabaseName(spool_);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.open()) {
                QSqlQuery q(db);
                q.exec(
                    QStringLiteral("SELECT uid, identity, COALESCE(label,''), COALESCE(path,''), "
                                   "COALESCE(result,''), started_ms, forwarded_ms IS NOT NULL FROM results "
                                   "WHERE simulated = 0"));
                while (q.next())
                    rows.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                    q.value(3).toString(), q.value(4).toString(), q.value(5).toLongLong(),
                                    q.value(6).toBool()});
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("soak"));
        return rows;
    }

    int Unforwarded() const {
        int n = 0;
        for (const Row& r : LocalRows())
            if (!r.result.isEmpty() && !r.forwarded) ++n;
        return n;
    }

    static int UpdateCommands(const QString& transcript) {
        QFile f(transcript);
        if (!f.open(QIODevice::ReadOnly)) return 0;
        int n = 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("CMD") && line.contains("\"SD UPD")) ++n;
        return n;
    }

    // The plug that was in slot `slot` at `ms` (a row starts after its plug and before its pull).
    const Plug* PlugAt(int slot, qint64 ms) const {
        for (const Plug& p : plugs_)
            if (p.slot == slot && p.atMs - 50 <= ms && (!p.pulledMs || ms <= *p.pulledMs + 50)) return &p;
        return nullptr;
    }

    int Check(const Figures& end) {
        int failures = 0;
        const std::vector<Row> rows = LocalRows();
        std::map<QString, const Row*> byUid;
        std::map<std::string, int> results;
        for (const Row& r : rows) {
            byUid[r.uid] = &r;
            ++results[r.result.isEmpty() ? "(open)" : r.result.toStdString()];
        }

        // Lines are rows. A line the store could not record says so in its notes ("not recorded: ..."),
        // or is "not-recorded" (its attempt could not be opened, so nothing was sent): those are told
        // apart, and must all fall in the minute the disk was full.
        int linesNotRows = 0, unrecordedNotRows = 0, unrecorded = 0, unrecordedOutside = 0, closureLost = 0;
        std::map<std::string, int> lineResults;
        for (const QJsonObject& line : lines_) {
            const QString result = line[QStringLiteral("result")].toString();
            ++lineResults[result.toStdString()];
            const QString uid = line[QStringLiteral("record")].toString();
            const bool saysUnrecorded =
                result == QStringLiteral("not-recorded") ||
                QJsonDocument(line[QStringLiteral("notes")].toArray()).toJson().contains("not recorded");
            const auto it = byUid.find(uid);
            const bool isRow = !uid.isEmpty() && it != byUid.end() && it->second->result == result;
            if (saysUnrecorded) {
                ++unrecorded;
                const qint64 ended =
                    QDateTime::fromString(line[QStringLiteral("ended")].toString(), Qt::ISODateWithMs)
                        .toMSecsSinceEpoch();
                if (ended < fullFromMs_ - 2000 || ended > fullToMs_ + 5000) ++unrecordedOutside;
                if (result != QStringLiteral("not-recorded") && !isRow) {
                    ++unrecordedNotRows;
                    if (it != byUid.end() && it->second->result.isEmpty()) ++closureLost;
                    std::printf("  line %s (%s, ended %s) not recorded: the store has %s\n", qPrintable(uid),
                                qPrintable(result), qPrintable(line[QStringLiteral("ended")].toString()),
                                it == byUid.end() ? "no row" : "its row still open");
                }
                continue;
            }
            if (!isRow) {
                ++linesNotRows;
                std::printf("  line %s (%s) is not a row with that result\n", qPrintable(uid),
                            qPrintable(result));
            }
        }
        // Every scanned plug that stayed in for 10 s under a running station has a line (or a row).
        int plugsWithout = 0;
        for (const Plug& p : plugs_) {
            if (!p.scanned || p.cutByKill || !p.pulledMs || *p.pulledMs - p.atMs < 10000) continue;
            bool found = false;
            for (const Row& r : rows) {
                const QString slotPath = SlotPath(p.slot);
                if (r.path == slotPath && r.startedMs >= p.atMs - 50 && r.startedMs <= *p.pulledMs)
                    found = true;
            }
            for (const QJsonObject& line : lines_)
                if (line[QStringLiteral("label")].toString() == units_[static_cast<size_t>(p.unit)].label &&
                    line[QStringLiteral("path")].toString() == SlotPath(p.slot))
                    found = true;
            if (!found) {
                ++plugsWithout;
                std::printf("  no line or row for unit %d (%s) plugged into slot %d for %.1f s\n", p.unit,
                            qPrintable(units_[static_cast<size_t>(p.unit)].label), p.slot,
                            (*p.pulledMs - p.atMs) / 1000.0);
            }
        }

        // No unit updated twice, by its own count.
        int twice = 0, updatedUnits = 0;
        for (size_t i = 0; i < units_.size(); ++i) {
            const int n = UpdateCommands(units_[i].transcript);
            if (n > 0) ++updatedUnits;
            if (n > 1) {
                ++twice;
                std::printf("  unit %zu (%s) received the update command %d times\n", i,
                            qPrintable(units_[i].label), n);
            }
        }

        // Every row's label is the one scanned for the unit plugged there then.
        int wrongLabel = 0, unplaced = 0;
        for (const Row& r : rows) {
            const int slot = r.path.section(u'-', -1).toInt();
            const Plug* p = r.path.startsWith(folder_) ? PlugAt(slot, r.startedMs) : nullptr;
            if (!p) {
                ++unplaced;
                std::printf("  row %s (%s, %s) matches no plug\n", qPrintable(r.uid), qPrintable(r.path),
                            qPrintable(r.result));
                continue;
            }
            const QString expected = units_[static_cast<size_t>(p->unit)].label;
            if (r.label != expected || r.identity != QStringLiteral("label:") + expected) {
                ++wrongLabel;
                std::printf("  row %s carries %s (%s), the unit plugged there was %s\n", qPrintable(r.uid),
                            qPrintable(r.label), qPrintable(r.identity), qPrintable(expected));
            }
        }

        // Nothing lost on the server.
        std::map<QString, QString> server;
        const QString listed =
            cluster_.Sql(QStringLiteral("SELECT uid || '|' || COALESCE(result, '') FROM results"),
                         QStringLiteral("fleet"));
        for (const QString& line : listed.split(u'\n', Qt::SkipEmptyParts))
            server[line.section(u'|', 0, 0)] = line.section(u'|', 1);
        int missing = 0, differs = 0, extra = 0, openRows = 0;
        for (const Row& r : rows) {
            if (r.result.isEmpty()) {
                ++openRows;
                continue;
            }
            const auto it = server.find(r.uid);
            if (it == server.end()) {
                ++missing;
                std::printf("  row %s (%s) is not on the server\n", qPrintable(r.uid), qPrintable(r.result));
            } else if (it->second != r.result) {
                ++differs;
                std::printf("  row %s is %s here and %s on the server\n", qPrintable(r.uid),
                            qPrintable(r.result), qPrintable(it->second));
            }
        }
        for (const auto& [uid, result] : server)
            if (!byUid.count(uid)) ++extra;

        int scannedPlugs = 0, killedPlugs = 0, labelled = 0;
        for (const Plug& p : plugs_) {
            scannedPlugs += p.scanned;
            killedPlugs += p.cutByKill;
        }
        for (const Unit& u : units_)
            labelled += !u.label.isEmpty();
        std::printf("units %zu (%d labelled, %d updated), plugs %zu (%d scanned, %d cut by a kill), station "
                    "starts %d (%d ended by themselves)\n",
                    units_.size(), labelled, updatedUnits, plugs_.size(), scannedPlugs, killedPlugs,
                    stationRuns_, unexpectedEnds_);
        std::printf("lines %zu (%d not recorded):", lines_.size(), unrecorded);
        for (const auto& [result, count] : lineResults)
            std::printf(" %s %d", result.c_str(), count);
        std::printf("\nrows %zu in the store (%d open):", rows.size(), openRows);
        for (const auto& [result, count] : results)
            std::printf(" %s %d", result.c_str(), count);
        std::printf("\nrows on the server %zu\n", server.size());

        const auto check = [&](const char* what, bool held) {
            std::printf("  %-58s %s\n", what, held ? "held" : "FAILED");
            failures += held ? 0 : 1;
        };
        std::printf("checks:\n");
        check("every line the store recorded is a row with its result", linesNotRows == 0);
        check("lines not recorded came only while the disk was full", unrecordedOutside == 0);
        check("every line is a row with its result, the full disk's too",
              linesNotRows + unrecordedNotRows == 0);
        check("every scanned plug in for 10 s has its line or row", plugsWithout == 0);
        check("no unit received the update command twice", twice == 0);
        check("every row names the unit plugged there by its label", wrongLabel == 0 && unplaced == 0);
        check("every finished row is on the server, with its result", missing == 0 && differs == 0);
        check("the server has no row the store has not", extra == 0);
        check("no row is left open", openRows == 0);
        std::printf("  (lines not recorded %d: %d not-recorded, nothing sent; %d other results not rows, of "
                    "them %d rows left open)\n",
                    unrecorded, lineResults["not-recorded"], unrecordedNotRows, closureLost);
        check("the station's descriptors did not grow (last run)",
              end.descriptors >= 0 && end.descriptors <= lastRunStart_.descriptors + 2);
        check("the station never ended by itself", unexpectedEnds_ == 0);
        if (!err_.isEmpty()) {
            std::printf("the station's notices (last 3000 bytes):\n%s\n", err_.right(3000).constData());
        }
        return failures == 0 ? 0 : 1;
    }

    QString program_, sim_;
    int slots_;
    std::mt19937 random_;
    QTemporaryDir work_;
    PgCluster cluster_;
    QString folder_, store_, spool_, fill_;
    bool mounted_ = false;
    qint64 fullFromMs_ = 0, fullToMs_ = 0; // the disk was full
    std::unique_ptr<QProcess> station_;
    int stationRuns_ = 0, unexpectedEnds_ = 0;
    Figures lastRunStart_;
    QByteArray out_, err_;
    std::vector<Unit> units_;
    std::vector<int> plugged_;
    std::vector<Plug> plugs_;
    std::map<int, size_t> openPlug_;
    std::vector<QJsonObject> lines_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double minutes = 60;
    int slotCount = 6;
    unsigned seed = std::random_device{}();
    QString program = QStringLiteral(TESSARO_UPDATE_PROGRAM);
    QString sim = QStringLiteral(TESSARO_SIM_PROGRAM);
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--minutes")
            minutes = args[i + 1].toDouble();
        else if (args[i] == u"--slotCount")
            slotCount = args[i + 1].toInt();
        else if (args[i] == u"--seed")
            seed = args[i + 1].toUInt();
        else if (args[i] == u"--program")
            program = args[i + 1];
        else if (args[i] == u"--sim")
            sim = args[i + 1];
    }
    std::printf("unit soak: %.1f minutes, %d slots, seed %u\n", minutes, slotCount, seed);
    std::fflush(stdout);
    UnitSoak soak(program, sim, std::max(slotCount, 1), seed);
    return soak.Run(std::chrono::seconds(static_cast<long>(std::max(minutes, 0.5) * 60)));
}
