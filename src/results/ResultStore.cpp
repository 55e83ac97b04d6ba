#include "results/ResultStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <QUuid>

#include <atomic>
#include <filesystem>

#include "platform/files/OwnerLock.h"
#include "results/ResultSchema.h"
#include "sessions/DeviceReport.h"

namespace {

// Qt keeps connection names process-wide, so each store takes a number of its own: the first
// opened is results-store-1, the next results-store-2.
std::atomic<int> connectionCount{0};

QString SelectColumns() {
    return ResultColumns().join(u',');
}

// The folder of the owners' locks, beside the store: each program that has the store open holds a
// lock there under a name of its own, and names it in the rows it holds open.
QString OwnersFolder(const QString& storePath) {
    return storePath + QStringLiteral(".owners");
}

std::filesystem::path OwnerLockPath(const QString& storePath, const QString& owner) {
    return std::filesystem::path(
        QDir(OwnersFolder(storePath)).filePath(owner + QStringLiteral(".lock")).toStdU16String());
}

// An owner's name as this program makes them (a UUID); anything else in the column names no lock.
bool IsOwnerName(const QString& owner) {
    return !QUuid::fromString(owner).isNull() &&
           owner == QUuid::fromString(owner).toString(QUuid::WithoutBraces);
}

// Whether the program that holds a row open still runs: it holds its lock. A program that has ended
// holds none, however it ended and whether or not it has been reaped; and its process id, taken by
// another process since, says nothing. A row without an owner's name (from an older program), or
// whose lock cannot be asked, is taken as cut off: the device is then held for the operator, the
// safe side, and a program that does still run writes the row's result over it.
bool OwnerRuns(const QString& storePath, const QString& owner) {
    if (!IsOwnerName(owner)) return false;
    std::string ignored;
    return OwnerLock::Probe(OwnerLockPath(storePath, owner), &ignored) == OwnerLock::State::Held;
}

QString CutOffMessage() {
    return QStringLiteral("cut off: the program ended (killed, or the power lost) as the update command was "
                          "going out; whether the device took it is not known");
}

// The lock of this program's opening of the store, under a new name: taken under a name that nobody
// looks at, then shown under its own, so that no one finds it unlocked and takes it for a dead one.
std::unique_ptr<OwnerLock> TakeOwnerLock(const QString& storePath, QString* owner, QString* error) {
    if (!QDir().mkpath(OwnersFolder(storePath))) {
        *error =
            QStringLiteral("the folder of its owners' locks %1 cannot be made").arg(OwnersFolder(storePath));
        return nullptr;
    }
    *owner = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::filesystem::path path = OwnerLockPath(storePath, *owner);
    std::filesystem::path taking = path;
    taking += ".taking";
    std::string fault;
    std::unique_ptr<OwnerLock> lock = OwnerLock::Take(taking, &fault);
    if (lock && !lock->Rename(path, &fault)) lock.reset();
    if (!lock) {
        QFile::remove(QString::fromStdU16String(taking.u16string()));
        *error = QStringLiteral("its owner's lock %1 %2")
                     .arg(QString::fromStdU16String(path.u16string()), QString::fromStdString(fault));
    }
    return lock;
}

// Removes the locks that nobody holds (left by programs that ended without closing the store), but
// this program's own.
void RemoveDeadOwnersLocks(const QString& storePath, const QString& ownOwner) {
    QDir folder(OwnersFolder(storePath));
    for (const QString& name : folder.entryList({QStringLiteral("*.lock")}, QDir::Files)) {
        const QString owner = name.chopped(5);
        if (owner == ownOwner) continue;
        std::string ignored;
        if (OwnerLock::Probe(OwnerLockPath(storePath, owner), &ignored) == OwnerLock::State::Free)
            folder.remove(name);
    }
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
    if (ownerLock_) {
        const std::filesystem::path lockPath = ownerLock_->Path();
        ownerLock_.reset();
        std::error_code ignored;
        std::filesystem::remove(lockPath, ignored);
    }
}

// To be called on the worker only, as the lambdas here do. The false keeps Qt from opening a
// closed connection by itself.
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
    store->ownerLock_ = TakeOwnerLock(path, &store->owner_, error);
    if (!store->ownerLock_) {
        *error = QStringLiteral("the results store %1: %2").arg(path, *error);
        return nullptr;
    }
    bool ok = false;
    Opening found;
    store->worker_->Run([&] { ok = store->OpenOnWorker(error, &found); });
    if (!ok) {
        *error = QStringLiteral("the results store %1: %2").arg(path, *error);
        return nullptr;
    }
    RemoveDeadOwnersLocks(path, store->owner_);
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
            if (!open.exec(
                    QStringLiteral("SELECT %1, open_owner FROM results WHERE result IS NULL ORDER BY id")
                        .arg(SelectColumns()))) {
                *error = SqlFault(open.lastError());
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return false;
            }
            const int ownerColumn = static_cast<int>(ResultColumns().size());
            while (open.next()) {
                ResultRecord r = RecordOfRow(open);
                if (OwnerRuns(path_, open.value(ownerColumn).toString())) continue; // still running
                r.result = QString::fromUtf16(kCutOffResult);
                r.message = CutOffMessage();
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
        // Which program holds it open, by the lock it holds: a later start leaves the rows of a program
        // still running alone. The process id is for the reader only.
        q.prepare(UpsertStatement({}, {QStringLiteral("open_pid"), QStringLiteral("open_owner")}));
        BindRecord(q, open);
        q.addBindValue(QCoreApplication::applicationPid());
        q.addBindValue(owner_);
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
        q.prepare(UpsertStatement(QStringLiteral("forwarded_ms = NULL, open_pid = NULL, open_owner = NULL")));
        BindRecord(q, record);
        ok = q.exec();
        if (!ok) *error = SqlFault(q.lastError());
    });
    return ok;
}

std::optional<ResultRecord> ResultStore::LastDecisive(const QString& identity, QString* error) {
    std::optional<ResultRecord> found;
    worker_->Run([&] {
        // An attempt whose program was still ending when this one opened the store (its lock not yet
        // dropped) and has ended since: cut off now, so that it decides.
        QSqlQuery open(Db());
        open.prepare(
            QStringLiteral("SELECT uid, open_owner FROM results WHERE identity = ? AND result IS NULL"));
        open.addBindValue(identity);
        if (!open.exec()) {
            *error = SqlFault(open.lastError());
            return;
        }
        QStringList ended;
        while (open.next())
            if (!OwnerRuns(path_, open.value(1).toString())) ended.append(open.value(0).toString());
        open.finish();
        for (const QString& uid : ended) {
            QSqlQuery mark(Db());
            mark.prepare(QStringLiteral(
                "UPDATE results SET result = ?, message = ? WHERE uid = ? AND result IS NULL"));
            mark.addBindValue(QString::fromUtf16(kCutOffResult));
            mark.addBindValue(CutOffMessage());
            mark.addBindValue(uid);
            if (!mark.exec()) {
                *error = SqlFault(mark.lastError());
                return;
            }
        }
        QSqlQuery q(Db());
        q.prepare(QStringLiteral(
                      "SELECT %1 FROM results WHERE identity = ? AND command <> 'dir' AND result IS NOT NULL"
                      " AND result NOT IN ('listed', 'already-updated', 'held', 'not-recorded')"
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
        q.prepare(
            QStringLiteral(
                "SELECT %1 FROM results WHERE result IS NOT NULL AND forwarded_ms IS NULL AND simulated = 0"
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
        if (!q.exec(QStringLiteral("SELECT count(*) FROM results WHERE result IS NOT NULL AND forwarded_ms "
                                   "IS NULL AND simulated = 0"))) {
            *error = SqlFault(q.lastError());
            return;
        }
        count = q.next() ? q.value(0).toInt() : 0;
    });
    return count;
}

// All the uids are marked or none: a failure rolls back, and the rows stay in the spool to be sent
// again. A uid without a row changes nothing and is no error, and an empty list succeeds.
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

// The handle is for use during the call only, as its connection belongs to the worker's thread.
void ResultStore::Read(const std::function<void(QSqlDatabase& db)>& read) {
    worker_->Run([&] {
        QSqlDatabase db = Db();
        read(db);
    });
}
