#include "results/FleetLink.h"

#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

#include "results/ResultSchema.h"
#include "results/ResultStore.h"

namespace {

std::atomic<int> linkCount{0};

// Rows sent in one transaction.
constexpr int kBatch = 200;

} // namespace

bool FleetLink::Connect(QSqlDatabase& db, const FleetAddress& a, const QString& connection, QString* error) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("Qt's PostgreSQL driver is missing (Debian: install libqt6sql6-psql)");
        return false;
    }
    db = QSqlDatabase::database(connection, false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(a.host);
        db.setPort(a.port);
        db.setUserName(a.user);
        db.setDatabaseName(a.database);
        // No password here: libpq reads it from PGPASSFILE, ~/.pgpass or PGPASSWORD itself.
        db.setConnectOptions(a.options);
    }
    if (!db.isOpen() && !db.open()) {
        *error = db.lastError().text().trimmed();
        return false;
    }
    return MigrateResults(db, SqlDialect::Postgres, error);
}

FleetLink::FleetLink(ResultStore& spool, FleetAddress address, QString description, Notice notice,
                     std::chrono::milliseconds retry)
    : spool_(spool), address_(std::move(address)), description_(std::move(description)),
      notice_(std::move(notice)), retry_(retry),
      connection_(QStringLiteral("results-fleet-%1").arg(linkCount.fetch_add(1) + 1)),
      thread_([this] { Loop(); }) {}

FleetLink::~FleetLink() {
    {
        std::lock_guard lock(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void FleetLink::Kick() {
    {
        std::lock_guard lock(lock_);
        kicked_ = true;
    }
    wake_.notify_all();
}

int FleetLink::Drain(int timeoutMs, QString* error) {
    std::unique_lock lock(lock_);
    const long target = rounds_ + (busy_ ? 2 : 1); // a round under way may have read the spool already
    kicked_ = true;
    wake_.notify_all();
    if (!roundDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return rounds_ >= target; }))
        *error = QStringLiteral("no answer from the server within %1 s").arg(timeoutMs / 1000.0);
    else if (down_)
        *error = lastError_;
    lock.unlock();
    QString spoolError;
    const int left = spool_.UnforwardedCount(&spoolError);
    if (left < 0 && error->isEmpty()) *error = spoolError;
    return left;
}

void FleetLink::Loop() {
    for (;;) {
        {
            std::unique_lock lock(lock_);
            const auto ready = [&] { return ending_ || kicked_; };
            if (down_)
                wake_.wait_for(lock, retry_, ready);
            else
                wake_.wait(lock, ready);
            if (ending_) break;
            kicked_ = false;
            busy_ = true;
        }
        QString error;
        const bool ok = Forward(&error);
        if (!ok) Down(error);
        QString spoolError;
        waiting_.store(spool_.UnforwardedCount(&spoolError)); // -1 when it cannot be told
        bool back = false;
        {
            std::lock_guard lock(lock_);
            back = ok && down_;
            if (ok) down_ = false;
            ++rounds_;
            busy_ = false;
        }
        if (back && notice_)
            notice_(QStringLiteral("the fleet's server %1 is reachable again: the results kept meanwhile are "
                                   "forwarded")
                        .arg(description_));
        roundDone_.notify_all();
    }
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

void FleetLink::Down(const QString& error) {
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid()) db.close(); // the next round connects afresh
    }
    bool say = false;
    {
        std::lock_guard lock(lock_);
        say = !down_;
        down_ = true;
        lastError_ = error;
    }
    if (say && notice_)
        notice_(QStringLiteral(
                    "the fleet's server %1 cannot be reached (%2): results are kept in the local store "
                    "%3 and forwarded when it is back")
                    .arg(description_, error, spool_.Path()));
}

bool FleetLink::Forward(QString* error) {
    QSqlDatabase db;
    if (!Connect(db, address_, connection_, error)) return false;
    for (;;) {
        QString spoolError;
        const QList<ResultRecord> rows = spool_.Unforwarded(kBatch, &spoolError);
        if (!spoolError.isEmpty()) {
            *error = QStringLiteral("the local store cannot be read: ") + spoolError;
            return false;
        }
        if (rows.isEmpty()) return true;
        if (!db.transaction()) {
            *error = db.lastError().text().trimmed();
            return false;
        }
        QStringList uids;
        for (const ResultRecord& r : rows) {
            QSqlQuery q(db);
            q.prepare(UpsertStatement());
            BindRecord(q, r);
            if (!q.exec()) {
                *error = q.lastError().text().trimmed();
                db.rollback();
                return false;
            }
            uids.append(r.uid);
        }
        if (!db.commit()) {
            *error = db.lastError().text().trimmed();
            return false;
        }
        // Committed on the server: now marked here. A failure between the two sends them again, and
        // the server keeps one row each.
        if (!spool_.MarkForwarded(uids, &spoolError)) {
            *error = QStringLiteral("the local store cannot be written: ") + spoolError;
            return false;
        }
    }
}
