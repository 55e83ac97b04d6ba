/*
 * Creates and upgrades the results tables on SQLite and PostgreSQL, and maps records to rows and
 * back. MigrateResults asks SchemaVersion where a store stands, then runs the statements of
 * SchemaStep for the missing versions in one transaction. After that, UpsertStatement and
 * BindRecord write a record and RecordOfRow reads one. These three share no names at run time,
 * only the column order of ResultColumns, so the order must change in all of them together. The
 * last functions put a database error into words and pick out damaged files.
 */
#include "results/ResultSchema.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// Driver messages can end in a line break, which would split the sentence they are put into.
QString ErrorText(const QSqlError& e) {
    return e.text().trimmed();
}

} // namespace

// BindRecord and RecordOfRow go through this list by position, so a new column needs its place
// here and the same place in both. The order need not be the table's own: label and attempt stand
// before program_version though a later step adds them, because the statements name their columns.
const QStringList& ResultColumns() {
    static const QStringList columns{QStringLiteral("uid"),
                                     QStringLiteral("command"),
                                     QStringLiteral("started_at"),
                                     QStringLiteral("started_ms"),
                                     QStringLiteral("ended_at"),
                                     QStringLiteral("ended_ms"),
                                     QStringLiteral("host"),
                                     QStringLiteral("station_seq"),
                                     QStringLiteral("identity"),
                                     QStringLiteral("identity_rule"),
                                     QStringLiteral("usb_serial"),
                                     QStringLiteral("vid_pid"),
                                     QStringLiteral("usb_port"),
                                     QStringLiteral("path"),
                                     QStringLiteral("port"),
                                     QStringLiteral("file"),
                                     QStringLiteral("version_before"),
                                     QStringLiteral("version_after"),
                                     QStringLiteral("result"),
                                     QStringLiteral("verify"),
                                     QStringLiteral("message"),
                                     QStringLiteral("notes"),
                                     QStringLiteral("label"),
                                     QStringLiteral("attempt"),
                                     QStringLiteral("program_version"),
                                     QStringLiteral("station"),
                                     QStringLiteral("run_id"),
                                     QStringLiteral("tried_again"),
                                     QStringLiteral("simulated")};
    return columns;
}

// A new store runs all the steps from 1 on, an older one just those it lacks. A change to the
// schema therefore needs a new step: an edit to an old one would not reach stores already past it.
// Columns added as NOT NULL carry a default, since the table may already hold rows.
QStringList SchemaStep(SqlDialect dialect, int version) {
    const bool pg = dialect == SqlDialect::Postgres;
    switch (version) {
    case 1:
        // The result and the two end columns allow NULL, the state of an attempt still open. %1
        // takes the dialect's self-numbering key and %2 the columns that just one side has;
        // ResultColumns leaves those out, so the shared statements fit both.
        return {
            QStringLiteral("CREATE TABLE results ("
                           " id %1,"
                           " uid TEXT NOT NULL UNIQUE,"
                           " command TEXT NOT NULL,"
                           " started_at TEXT NOT NULL,"
                           " started_ms BIGINT NOT NULL,"
                           " ended_at TEXT,"
                           " ended_ms BIGINT,"
                           " host TEXT NOT NULL,"
                           " station_seq BIGINT NOT NULL DEFAULT 0,"
                           " identity TEXT NOT NULL,"
                           " identity_rule TEXT NOT NULL,"
                           " usb_serial TEXT NOT NULL DEFAULT '',"
                           " vid_pid TEXT NOT NULL DEFAULT '',"
                           " usb_port TEXT NOT NULL DEFAULT '',"
                           " path TEXT NOT NULL,"
                           " port INTEGER NOT NULL DEFAULT 0,"
                           " file TEXT NOT NULL DEFAULT '',"
                           " version_before TEXT NOT NULL DEFAULT '',"
                           " version_after TEXT NOT NULL DEFAULT '',"
                           " result TEXT,"
                           " verify TEXT NOT NULL DEFAULT '',"
                           " message TEXT NOT NULL DEFAULT '',"
                           " notes TEXT NOT NULL DEFAULT '[]',"
                           " program_version TEXT NOT NULL DEFAULT ''%2)")
                .arg(pg ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                        : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"),
                     // The local store is the fleet's spool: when a row reached the fleet's server.
                     pg ? QStringLiteral(", received_at TIMESTAMPTZ NOT NULL DEFAULT now()")
                        : QStringLiteral(", forwarded_ms BIGINT, open_pid BIGINT")),
            QStringLiteral("CREATE INDEX results_identity ON results (identity, started_ms)"),
            QStringLiteral("CREATE INDEX results_started ON results (started_ms)"),
        };
    case 2:
        return {
            QStringLiteral("ALTER TABLE results ADD COLUMN label TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE results ADD COLUMN attempt INTEGER NOT NULL DEFAULT 1"),
        };
    case 3:
        // The local store: which running program holds a row open, by the name of the lock it holds
        // (its process id alone outlives it, as a zombie or taken again by another process).
        if (pg) return {};
        // PostgreSQL has nothing to do in this step but still moves on to version 3, so a version
        // number means the same in both dialects.
        return {QStringLiteral("ALTER TABLE results ADD COLUMN open_owner TEXT")};
    case 4:
        // The order matters: the update and the indexes use columns that the first statements add.
        return {
            QStringLiteral("ALTER TABLE results ADD COLUMN station TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE results ADD COLUMN run_id TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE results ADD COLUMN tried_again INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE results ADD COLUMN simulated INTEGER NOT NULL DEFAULT 0"),
            // Until now every station was named by its host.
            QStringLiteral("UPDATE results SET station = host"),
            // A station's line, across its restarts and the fleet's stations; the rows of before
            // have no run and stay out of it, as do rows that are no line (seq 0).
            QStringLiteral(
                "CREATE UNIQUE INDEX results_station_line ON results (station, run_id, station_seq)"
                " WHERE station_seq > 0 AND run_id <> ''"),
            QStringLiteral("CREATE INDEX results_station ON results (station, started_ms)"),
        };
    default:
        return {};
    }
}

// Gives 0 both for a store without the version table and for one whose version table has no row.
// The error pointer must be set; the cause may be null.
int SchemaVersion(QSqlDatabase& db, QString* error, QSqlError* cause) {
    const auto fail = [&](const QSqlQuery& q) {
        *error = ErrorText(q.lastError());
        if (cause) *cause = q.lastError();
        return -1;
    };
    if (!db.tables().contains(QStringLiteral("schema_version"))) {
        // An empty list also comes from a file that is no database: ask it something to find out.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT 1"))) return fail(probe);
        // SELECT 1 names no table, so SQLite can answer it without reading the file. Counting
        // sqlite_master makes it read the file, and one that is no database then fails here
        // instead of passing for a new store.
        if (db.driverName() == QLatin1String("QSQLITE")) {
            QSqlQuery master(db);
            if (!master.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) return fail(master);
        }
        return 0;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version"))) return fail(q);
    return q.next() ? q.value(0).toInt() : 0;
}

// Must be called with no transaction open on the connection, as it begins its own. The error
// pointer must be set; the cause is filled just when a statement failed, so a store that is too
// new leaves it as it was.
bool MigrateResults(QSqlDatabase& db, SqlDialect dialect, QString* error, int target, QSqlError* cause) {
    int version = SchemaVersion(db, error, cause);
    if (version < 0) return false;
    if (version > kResultsSchemaVersion) {
        *error = QStringLiteral("its schema is version %1, newer than this program's %2: use a newer program")
                     .arg(version)
                     .arg(kResultsSchemaVersion);
        return false;
    }
    // A store already at the target returns here without waiting for a write lock.
    if (version >= target) return true;
    // SQLite: take the write lock at once, so that two programs starting together migrate one after
    // the other. PostgreSQL: one station at a time takes the fleet's schema forward.
    QSqlQuery begin(db);
    if (!begin.exec(dialect == SqlDialect::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                                  : QStringLiteral("BEGIN"))) {
        *error = ErrorText(begin.lastError());
        if (cause) *cause = begin.lastError();
        return false;
    }
    // Both databases undo table changes with the transaction, so a failure in a late step leaves
    // the store at its old version with its old columns. A failed BEGIN is handled apart, above,
    // as there is nothing to roll back yet.
    const auto fail = [&](const QSqlQuery& q) {
        *error = ErrorText(q.lastError());
        if (cause) *cause = q.lastError();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    if (dialect == SqlDialect::Postgres) {
        QSqlQuery lock(db);
        // Waits until another transaction holding the same key ends. PostgreSQL frees the lock at
        // COMMIT or ROLLBACK, so no path here has to. It comes before the look for schema_version,
        // or two stations could both find the table missing and both create it.
        if (!lock.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7283001)"))) return fail(lock);
    }
    // Looked for, not created "if not exists": PostgreSQL answers that with a notice, which nobody
    // reads and which would reach standard error past the program's own messages.
    if (!db.tables().contains(QStringLiteral("schema_version"))) {
        QSqlQuery create(db);
        if (!create.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")))
            return fail(create);
    }
    // Read again under the lock: another program may have done it meanwhile.
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT version FROM schema_version"))) return fail(q);
        version = q.next() ? q.value(0).toInt() : 0;
    }
    // A store at version 2 with target 4 runs steps 3 and 4. If another program finished the work
    // during the wait for the lock, the loop does not run at all.
    for (int step = version + 1; step <= target; ++step)
        for (const QString& statement : SchemaStep(dialect, step)) {
            QSqlQuery q(db);
            if (!q.exec(statement)) return fail(q);
        }
    {
        QSqlQuery clear(db);
        // Deleting and inserting works alike for a table just created and one with a row, and
        // leaves exactly one row, which the reads of the version count on.
        if (!clear.exec(QStringLiteral("DELETE FROM schema_version"))) return fail(clear);
        QSqlQuery set(db);
        set.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        // If another program took the store past this target during the wait, its higher number is
        // kept: version 4 read with target 3 writes 4 back.
        set.addBindValue(std::max(version, target));
        if (!set.exec()) return fail(set);
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT"))) return fail(commit);
    return true;
}

#include <QJsonArray>
#include <QJsonDocument>

#include "results/ResultRecord.h"

// With "open_pid" as an extra column the list ends in "simulated,open_pid", with one more mark and
// "open_pid = excluded.open_pid" in the update. The extra set text acts just when the uid already
// exists; a first insert leaves its columns at their defaults. Both arguments go into the SQL as
// they are, so they must be SQL text and not data.
QString UpsertStatement(const QString& extraSet, const QStringList& extraColumns) {
    QStringList columns = ResultColumns();
    columns.append(extraColumns);
    QStringList marks, sets;
    for (const QString& c : columns) {
        marks.append(QStringLiteral("?"));
        // "excluded" is the row that the insert tried to add, so an update takes its new values.
        // The uid is the key that matched and needs no change.
        if (c != QLatin1String("uid")) sets.append(c + QStringLiteral(" = excluded.") + c);
    }
    if (!extraSet.isEmpty() && !sets.contains(extraSet)) sets.append(extraSet);
    return QStringLiteral("INSERT INTO results (%1) VALUES (%2) ON CONFLICT (uid) DO UPDATE SET %3")
        .arg(columns.join(u','), marks.join(u','), sets.join(u','));
}

// The query must already be prepared with UpsertStatement. Values go in by position, so a line
// moved or left out shifts those after it into the wrong columns; the caller binds its extra
// columns afterwards.
void BindRecord(QSqlQuery& q, const ResultRecord& r) {
    // A null QString would be bound as NULL, which a NOT NULL column refuses even when it has a
    // default.
    const auto text = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
    q.addBindValue(r.uid);
    q.addBindValue(r.command);
    q.addBindValue(IsoTime(r.started));
    q.addBindValue(r.started.toMSecsSinceEpoch());
    // The end is NULL in both its forms while the attempt is open. The ISO text is the form read
    // back; the milliseconds serve for sorting.
    q.addBindValue(r.ended.isValid() ? QVariant(IsoTime(r.ended)) : QVariant(QMetaType(QMetaType::QString)));
    q.addBindValue(r.ended.isValid() ? QVariant(r.ended.toMSecsSinceEpoch())
                                     : QVariant(QMetaType(QMetaType::LongLong)));
    q.addBindValue(text(r.host));
    q.addBindValue(r.stationSeq);
    q.addBindValue(text(r.identity));
    q.addBindValue(text(r.identityRule));
    q.addBindValue(text(r.usbSerial));
    q.addBindValue(text(r.vidPid));
    q.addBindValue(text(r.usbPort));
    q.addBindValue(text(r.path));
    q.addBindValue(r.portNo);
    q.addBindValue(text(r.file));
    q.addBindValue(text(r.versionBefore));
    q.addBindValue(text(r.versionAfter));
    // The store finds open attempts by "result IS NULL", so an empty text here would make an open
    // row count as finished.
    q.addBindValue(r.result.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(r.result));
    q.addBindValue(text(r.verify));
    q.addBindValue(text(r.message));
    // A JSON array keeps notes apart even when they contain commas or line breaks. No notes give
    // "[]", the same as the column's default.
    q.addBindValue(
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(r.notes)).toJson(QJsonDocument::Compact)));
    q.addBindValue(text(r.label));
    q.addBindValue(r.attempt);
    q.addBindValue(text(r.programVersion));
    q.addBindValue(text(r.station));
    q.addBindValue(text(r.runId));
    // The flags' columns are INTEGER, and the store's queries compare simulated with 0.
    q.addBindValue(r.triedAgain ? 1 : 0);
    q.addBindValue(r.simulated ? 1 : 0);
}

// The query must stand on a row. Columns after the record's own are left for the caller, as the
// store does with open_owner.
ResultRecord RecordOfRow(const QSqlQuery& q, int first) {
    ResultRecord r;
    int i = first;
    // Each call moves on one column, so the reads below must stay in the order of ResultColumns.
    // With first = 1, uid comes from column 1, command from 2 and the start from 3, and column 4
    // is skipped.
    const auto next = [&] { return q.value(i++); };
    r.uid = next().toString();
    r.command = next().toString();
    r.started = ParseIsoTime(next().toString());
    ++i; // started_ms
    r.ended = ParseIsoTime(next().toString());
    ++i; // ended_ms
    r.host = next().toString();
    r.stationSeq = next().toLongLong();
    r.identity = next().toString();
    r.identityRule = next().toString();
    r.usbSerial = next().toString();
    r.vidPid = next().toString();
    r.usbPort = next().toString();
    r.path = next().toString();
    r.portNo = next().toInt();
    r.file = next().toString();
    r.versionBefore = next().toString();
    r.versionAfter = next().toString();
    // NULL comes back as an empty text, so an open attempt reads as open again.
    r.result = next().toString();
    r.verify = next().toString();
    r.message = next().toString();
    // Text that is not a JSON array gives an empty list and no error.
    for (const QJsonValue& v : QJsonDocument::fromJson(next().toString().toUtf8()).array())
        r.notes.append(v.toString());
    r.label = next().toString();
    r.attempt = next().toInt();
    r.programVersion = next().toString();
    r.station = next().toString();
    r.runId = next().toString();
    r.triedAgain = next().toInt() != 0;
    r.simulated = next().toInt() != 0;
    return r;
}

// The store moves a file aside on this answer, so a passing trouble such as a lock must not count.
// PostgreSQL's codes have five characters and match neither number.
bool IsDamaged(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("26") || code == QLatin1String("11"); // SQLITE_NOTADB, SQLITE_CORRUPT
}

// The wording starts with "it" because callers put the store's name in front. Code 5 with
// "database is locked" gives "it is locked by another process (database is locked)"; a code not
// listed gives the database's text alone.
QString SqlFault(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    const QString text =
        error.databaseText().isEmpty() ? error.text().trimmed() : error.databaseText().trimmed();
    if (code == QLatin1String("13")) return QStringLiteral("the disk is full (%1)").arg(text);
    if (code == QLatin1String("5") || code == QLatin1String("6"))
        return QStringLiteral("it is locked by another process (%1)").arg(text);
    if (code == QLatin1String("8")) return QStringLiteral("it is read-only (%1)").arg(text);
    if (code == QLatin1String("14")) return QStringLiteral("it cannot be opened (%1)").arg(text);
    if (code == QLatin1String("10")) return QStringLiteral("it cannot be written (%1)").arg(text);
    if (IsDamaged(error)) return QStringLiteral("it is damaged (%1)").arg(text);
    return text;
}
