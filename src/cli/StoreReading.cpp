/*
 * Turns the chosen results source into an open database connection. A fleet choice goes through
 * FleetLink::Connect; any other is opened as a SQLite file and passes only if its schema version
 * equals the program's. Failures come back as false with a sentence in error, and status is
 * written only for a lasting fleet fault, so the caller must give it a starting value.
 */
#include "cli/StoreReading.h"

#include <QFileInfo>
#include <QSqlError>

#include "results/FleetFault.h"
#include "results/FleetLink.h"
#include "results/ResultSchema.h"

namespace {

// The local store, opened for reading only: reading never changes it (a station may be writing).
bool OpenLocal(const QString& path, const QString& connection, QSqlDatabase& db, QString* error) {
    // Asked before SQLite is involved, so a store that was never written gets its own plain
    // message instead of a driver's open error.
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("no results are recorded at %1 yet").arg(path);
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("Qt's SQLite driver is missing (Debian: install libqt6sql6-sqlite)");
        return false;
    }
    // From here the connection is registered under its name, and the failure returns below leave
    // it registered, so the caller has to remove it after a false result as well.
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    // Options count only if set before open(). The timeout makes a read wait up to 5000 ms for a
    // lock held by a writer before it fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = QStringLiteral("the results store %1: %2").arg(path, SqlFault(db.lastError()));
        return false;
    }
    QString versionError;
    const int version = SchemaVersion(db, &versionError);
    if (version < 0) {
        *error = QStringLiteral("the results store %1: %2").arg(path, versionError);
        return false;
    }
    // An older store is refused as well as a newer one, because a read-only connection cannot
    // bring the schema forward.
    if (version != kResultsSchemaVersion) {
        *error = QStringLiteral("the results store %1 is at schema %2, this program reads %3: %4")
                     .arg(path)
                     .arg(version)
                     .arg(kResultsSchemaVersion)
                     .arg(version < kResultsSchemaVersion
                              ? QStringLiteral("a run of dir, update or station brings it forward")
                              : QStringLiteral("use a newer program"));
        return false;
    }
    return true;
}

} // namespace

bool OpenStoreToRead(const ResultsChoice& choice, const QString& connection, QSqlDatabase& db,
                     QString* source, QString* error, ExitStatus* status) {
    if (choice.kind == ResultsChoice::Fleet) {
        FleetAddress address;
        ParseFleetUrl(choice.fleetUrl, &address, error);
        *source = QStringLiteral("the fleet's server ") + choice.fleetDescription;
        FleetFault fault;
        if (FleetLink::Connect(db, address, connection, &fault)) return true;
        // A setting to fix (a wrong host, database, role or certificate) is the caller's to mend.
        *error = fault.Lasting()
                     ? DescribeFleetFaultAtStart(fault, choice.fleetDescription)
                     : QStringLiteral("%1 cannot be reached: %2 (%3)").arg(*source, fault.what, fault.detail);
        if (fault.Lasting()) *status = ExitStatus::Usage;
        return false;
    }
    *source = choice.file;
    return OpenLocal(choice.file, connection, db, error);
}
