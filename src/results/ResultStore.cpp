#include "results/ResultStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <atomic>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#include "results/ResultSchema.h"

namespace {

std::atomic<int> connectionCount{0};

QString SelectColumns() {
    return ResultColumns().join(u',');
}

// Whether the process that opened a row still runs on this machine.
bool Alive(qint64 pid) {
    if (pid <= 0) return false;
#ifdef _WIN32
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

} // namespace

ResultStore::ResultStore(QString path, QString connection)
    : path_(std::move(path)), connection_(std::move(connection)), worker_(std::make_unique<SqlWorker>()) {}

ResultStore::~ResultStore() {
    worker_->Run([this] {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            if (db.isValid()) db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    });
    worker_.reset();
}

QSqlDatabase ResultStore::Db() const {
    return QSqlDatabase::database(connection_, false);
}

std::unique_ptr<ResultStore> ResultStore::Open(const QString& path, QString* error, Opening* opening) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("the results store %1: its folder cannot be made").arg(path);
        return nullptr;
    }
    if (info.isDir()) {
        *error = QStringLiteral("the results store %1: it is a folder, not a file").arg(path);
        return nullptr;
    }
    std::unique_ptr<ResultStore> store(
        new ResultStore(path, QStringLiteral("results-store-%1").arg(connectionCount.fetch_add(1) + 1)));
    bool ok = false;
    Opening found;
    store->worker_->Run([&] { ok = store->OpenOnWorker(error, &found); });
    if (!ok) {
        *error = QStringLiteral("the results store %1: %2").arg(path, *error);
        return nullptr;
    }
    if (opening) *opening = found;
    return store;
}

bool ResultStore::OpenOnWorker(QString* error, Opening* opening) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("Qt's SQLite driver is missing (Debian: install libqt6sql6-sqlite)");
        return false;
    }
    for (int round = 0; round < 2; ++round) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
            db.setDatabaseName(path_);
            // Another program writing at the same moment is waited for, a while.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (!db.open()) {
                *error = SqlFault(db.lastError());
                return false;
            }
            QSqlQuery probe(db);
            const bool readable = probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            if (!readable && IsDamaged(probe.lastError()) && round == 0) {
                // Kept aside as it is, never written over: someone may want to rescue it.
                const QString aside =
                    path_ + QStringLiteral(".damaged-") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(connection_);
                if (!QFile::rename(path_, aside)) {
                    *error = QStringLiteral("it is damaged (%1) and cannot be moved aside")
                                 .arg(SqlFault(probe.lastError()));
                    return false;
                }
                QFile::remove(path_ + QStringLiteral("-journal"));
                opening->keptAside = aside;
                continue;
            }
            if (!readable) {
                *error = SqlFault(probe.lastError());
                return false;
            }
            // Its read lock goes now: held on while this connection waits to write, it would hold up
            // another program that waits for this one (each waiting out the other's busy time).
            probe.finish();
            QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = FULL"));
            QString migrateError;
            if (!MigrateResults(db, SqlDialect::Sqlite, &migrateError)) {
                *error = migrateError;
                return false;
            }
            // Writing is checked now, not at the first result: a read-only file says so at once.
            QSqlQuery begin(db);
            if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                *error = SqlFault(begin.lastError());
                return false;
            }
            // SQLite opens a file it may not write for reading, and even begins a transaction on it:
            // only a write tells.
            QSqlQuery touch(db);
            if (!touch.exec(QStringLiteral("UPDATE schema_version SET version = version"))) {
                *error = SqlFault(touch.lastError());
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return false;
            }
            // Attempts left open by a program that is gone: cut off, the update command perhaps sent.
            QSqlQuery open(db);
            if (!open.exec(QStringLiteral("SELECT %1, open_pid FROM results WHERE result IS NULL ORDER BY id")
                               .arg(SelectColumns()))) {
                *error = SqlFault(open.lastError());
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return false;
            }
            const int pidColumn = static_cast<int>(ResultColumns().size());
            const QString host = QSysInfo::machineHostName();
            while (open.next()) {
                ResultRecord r = RecordOfRow(open);
                if (r.host == host && Alive(open.value(pidColumn).toLongLong())) continue; // still running
                r.result = QString::fromUtf16(kCutOffResult);
                r.message =
                    QStringLiteral("cut off: the program ended (killed, or the power lost) as the update "
                                   "command was going out; whether the device took it is not known");
                opening->cutOff.append(r);
            }
            for (const ResultRecord& r : opening->cutOff) {
                QSqlQuery mark(db);
                mark.prepare(QStringLiteral("UPDATE results SET result = ?, message = ? WHERE uid = ?"));
                mark.addBindValue(r.result);
                mark.addBindValue(r.message);
                mark.addBindValue(r.uid);
                if (!mark.exec()) {
                    *error = SqlFault(mark.lastError());
                    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                    return false;
                }
            }
            QSqlQuery commit(db);
            if (!commit.exec(QStringLiteral("COMMIT"))) {
                *error = SqlFault(commit.lastError());
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return false;
            }
            return true;
        }
    }
    return false;
}

bool ResultStore::Begin(const ResultRecord& record, QString* error) {
    bool ok = false;
    worker_->Run([&] {
        QSqlDatabase db = Db();
        QSqlQuery q(db);
        ResultRecord open = record;
        open.result.clear();
        open.ended = QDateTime();
        // Which process holds it open: a later start leaves the rows of a program still running alone.
        q.prepare(UpsertStatement({}, QStringLiteral("open_pid")));
        BindRecord(q, open);
        q.addBindValue(static_cast<qint64>(::getpid()));
        ok = q.exec();
        if (!ok) *error = SqlFault(q.lastError());
    });
    return ok;
}

bool ResultStore::Write(const ResultRecord& record, QString* error) {
    bool ok = false;
    worker_->Run([&] {
        QSqlDatabase db = Db();
        QSqlQuery q(db);
        // Written again (a verification's end after its acceptance): forwarded again, in its last form.
        q.prepare(UpsertStatement(QStringLiteral("forwarded_ms = NULL, open_pid = NULL")));
        BindRecord(q, record);
        ok = q.exec();
        if (!ok) *error = SqlFault(q.lastError());
    });
    return ok;
}

std::optional<ResultRecord> ResultStore::LastDecisive(const QString& identity, QString* error) {
    std::optional<ResultRecord> found;
    worker_->Run([&] {
        QSqlQuery q(Db());
        q.prepare(QStringLiteral(
                      "SELECT %1 FROM results WHERE identity = ? AND command <> 'dir' AND result IS NOT NULL"
                      " AND result NOT IN ('listed', 'already-updated', 'held')"
                      " ORDER BY started_ms DESC, id DESC LIMIT 1")
                      .arg(SelectColumns()));
        q.addBindValue(identity);
        if (!q.exec()) {
            *error = SqlFault(q.lastError());
            return;
        }
        if (q.next()) found = RecordOfRow(q);
    });
    return found;
}

QList<ResultRecord> ResultStore::Unforwarded(int limit, QString* error) {
    QList<ResultRecord> rows;
    worker_->Run([&] {
        QSqlQuery q(Db());
        q.prepare(QStringLiteral("SELECT %1 FROM results WHERE result IS NOT NULL AND forwarded_ms IS NULL"
                                 " ORDER BY id LIMIT ?")
                      .arg(SelectColumns()));
        q.addBindValue(limit);
        if (!q.exec()) {
            *error = SqlFault(q.lastError());
            return;
        }
        while (q.next())
            rows.append(RecordOfRow(q));
    });
    return rows;
}

int ResultStore::UnforwardedCount(QString* error) {
    int count = -1;
    worker_->Run([&] {
        QSqlQuery q(Db());
        if (!q.exec(QStringLiteral(
                "SELECT count(*) FROM results WHERE result IS NOT NULL AND forwarded_ms IS NULL"))) {
            *error = SqlFault(q.lastError());
            return;
        }
        count = q.next() ? q.value(0).toInt() : 0;
    });
    return count;
}

bool ResultStore::MarkForwarded(const QStringList& uids, QString* error) {
    bool ok = true;
    worker_->Run([&] {
        QSqlDatabase db = Db();
        if (!db.transaction()) {
            *error = SqlFault(db.lastError());
            ok = false;
            return;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const QString& uid : uids) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("UPDATE results SET forwarded_ms = ? WHERE uid = ?"));
            q.addBindValue(now);
            q.addBindValue(uid);
            if (!q.exec()) {
                *error = SqlFault(q.lastError());
                db.rollback();
                ok = false;
                return;
            }
        }
        if (!db.commit()) {
            *error = SqlFault(db.lastError());
            ok = false;
        }
    });
    return ok;
}

void ResultStore::Read(const std::function<void(QSqlDatabase& db)>& read) {
    worker_->Run([&] {
        QSqlDatabase db = Db();
        read(db);
    });
}
