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

// A fault that stays until someone mends it is tried again this many times more seldom than an outage.
constexpr int kLastingRetryFactor = 12;

// Whether the role may write the rows it forwards (insert them, and replace them when sent again): a
// station's role without these rights is a setting to mend, said before any row is sent.
bool MayWrite(QSqlDatabase& db, FleetFault* fault) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT current_user, has_table_privilege('results', 'INSERT'),"
                               " has_any_column_privilege('results', 'UPDATE'),"
                               " has_any_column_privilege('results', 'SELECT')")) ||
        !q.next()) {
        *fault = ClassifyFleetFault(q.lastError());
        return false;
    }
    QStringList missing;
    if (!q.value(1).toBool()) missing.append(QStringLiteral("INSERT"));
    if (!q.value(2).toBool()) missing.append(QStringLiteral("UPDATE"));
    if (!q.value(3).toBool()) missing.append(QStringLiteral("SELECT"));
    if (missing.isEmpty()) return true;
    *fault = {FleetFault::Setting,
              QStringLiteral("the role may not write the results (docs/results.md gives a station's grants)"),
              QStringLiteral("role \"%1\" lacks %2 on the table results")
                  .arg(q.value(0).toString(), missing.join(QStringLiteral(", ")))};
    return false;
}

} // namespace

bool FleetLink::Connect(QSqlDatabase& db, const FleetAddress& a, const QString& connection, FleetFault* fault,
                        bool writing) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *fault = {FleetFault::Setting, QStringLiteral("Qt's PostgreSQL driver is missing"),
                  QStringLiteral("Debian: install libqt6sql6-psql")};
        return false;
    }
    db = QSqlDatabase::database(connection, false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(a.host);
        db.setPort(a.port);
        db.setUserName(a.user);
        db.setDatabaseName(a.database);
        // No password here: libpq reads it from PGPASSFILE, ~/.pgpass or PGPASSWORD itself. The
        // server's notices would reach standard error past the program's own messages (libpq prints
        // them itself): it sends none below an error.
        db.setConnectOptions(a.options + QStringLiteral(";options='-c client_min_messages=error'"));
    }
    if (db.isOpen()) {
        // A connection the server ended (it was stopped) is made afresh, so that the fault said is
        // the new connection's, not the driver's silence about the old one.
        QSqlQuery alive(db);
        if (!alive.exec(QStringLiteral("SELECT 1"))) db.close();
    }
    if (!db.isOpen() && !db.open()) {
        *fault = ClassifyFleetFault(db.lastError());
        return false;
    }
    QString error;
    QSqlError cause;
    if (!MigrateResults(db, SqlDialect::Postgres, &error, kResultsSchemaVersion, &cause)) {
        if (cause.type() != QSqlError::NoError) {
            *fault = ClassifyFleetFault(cause);
            if (cause.nativeErrorCode() == QLatin1String("42501")) {
                // A station's role may not take the schema forward: its owner does, once.
                QString versionError;
                const int version = SchemaVersion(db, &versionError);
                if (version >= 0 && version < kResultsSchemaVersion)
                    fault->what =
                        QStringLiteral("its schema is at version %1, older than this program's %2, and "
                                       "this role may not bring it forward: run this program once as "
                                       "the owner of the tables")
                            .arg(version)
                            .arg(kResultsSchemaVersion);
            }
        } else if (error.isEmpty() || !db.isOpen())
            *fault = {FleetFault::Outage, QStringLiteral("the connection was lost"),
                      QStringLiteral("the server ended it as the schema was read")};
        else
            *fault = ClassifyFleetFault({}, error);
        return false;
    }
    return !writing || MayWrite(db, fault);
}

// thread_ is declared last, so Loop starts when the mutex, the flags and the name already exist.
// Qt's connection names are global to the process, hence the counter: the first link gets
// results-fleet-1.
FleetLink::FleetLink(ResultStore& spool, FleetAddress address, QString description, Notice notice,
                     std::chrono::milliseconds retry)
    : spool_(spool), address_(std::move(address)), description_(std::move(description)),
      notice_(std::move(notice)), retry_(retry),
      connection_(QStringLiteral("results-fleet-%1").arg(linkCount.fetch_add(1) + 1)),
      thread_([this] { Loop(); }) {}

// A round under way is finished before join returns, so this can take as long as a connect and a
// send. Rows not sent stay unmarked in the spool.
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
    // A fault that stays until it is mended is not waited out: no round comes before its time.
    const bool waitable = !(down_ && lastFault_.Lasting() && !busy_);
    if (waitable &&
        !roundDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return rounds_ >= target; }))
        *error = QStringLiteral("no answer from the server within %1 s").arg(timeoutMs / 1000.0);
    else if (down_)
        *error = lastFault_.what + QStringLiteral(" (") + lastFault_.detail + u')';
    lock.unlock();
    QString spoolError;
    const int left = spool_.UnforwardedCount(&spoolError);
    if (left < 0 && error->isEmpty()) *error = spoolError;
    return left;
}

FleetFault FleetLink::FirstContact(int timeoutMs) {
    std::unique_lock lock(lock_);
    if (!contacted_) {
        kicked_ = true; // the first try is made now, whether or not a row waits
        wake_.notify_all();
    }
    roundDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return contacted_; });
    return contacted_ ? firstFault_ : FleetFault{};
}

void FleetLink::Loop() {
    for (;;) {
        {
            std::unique_lock lock(lock_);
            const auto ready = [&] { return ending_ || kicked_; };
            if (down_ && lastFault_.Lasting())
                // Kicks do not hurry it: each row written would try the wrong setting again.
                wake_.wait_for(lock, retry_ * kLastingRetryFactor, [&] { return ending_; });
            else if (down_)
                wake_.wait_for(lock, retry_, ready);
            else
                wake_.wait(lock, ready);
            if (ending_) break;
            kicked_ = false;
            busy_ = true;
        }
        FleetFault fault;
        const bool ok = Forward(&fault);
        if (!ok) Down(fault);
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

void FleetLink::Down(const FleetFault& fault) {
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid()) db.close(); // the next round connects afresh
    }
    bool say = false;
    {
        std::lock_guard lock(lock_);
        // Said once, and again only when it turns into another fault.
        say = !down_ || lastFault_.kind != fault.kind || lastFault_.what != fault.what;
        down_ = true;
        lastFault_ = fault;
    }
    if (say && notice_) notice_(DescribeFleetFault(fault, description_, spool_.Path()));
}

bool FleetLink::Forward(FleetFault* fault) {
    QSqlDatabase db;
    const bool connected = Connect(db, address_, connection_, fault, true);
    {
        std::lock_guard lock(lock_);
        if (!contacted_) {
            contacted_ = true;
            firstFault_ = connected ? FleetFault{} : *fault;
        }
    }
    roundDone_.notify_all();
    if (!connected) return false;
    const auto spoolFault = [&](const QString& what, const QString& error) {
        *fault = {FleetFault::Spool, what, error.isEmpty() ? QStringLiteral("no reason given") : error};
        return false;
    };
    for (;;) {
        QString spoolError;
        const QList<ResultRecord> rows = spool_.Unforwarded(kBatch, &spoolError);
        if (!spoolError.isEmpty())
            return spoolFault(QStringLiteral("it cannot read the local store"), spoolError);
        if (rows.isEmpty()) return true;
        if (!db.transaction()) {
            *fault = ClassifyFleetFault(db.lastError());
            return false;
        }
        QStringList uids;
        for (const ResultRecord& r : rows) {
            QSqlQuery q(db);
            q.prepare(UpsertStatement());
            BindRecord(q, r);
            if (!q.exec()) {
                *fault = ClassifyFleetFault(q.lastError());
                db.rollback();
                return false;
            }
            uids.append(r.uid);
        }
        if (!db.commit()) {
            *fault = ClassifyFleetFault(db.lastError());
            return false;
        }
        // Committed on the server: now marked here. A failure between the two sends them again, and
        // the server keeps one row each.
        if (!spool_.MarkForwarded(uids, &spoolError))
            return spoolFault(QStringLiteral("it cannot mark what was sent in the local store"), spoolError);
    }
}
