#include "results/UnitViews.h"

#include "sessions/DeviceReport.h"

namespace {

// A result name as an SQL literal (the names are the program's own, but quoted as any text would be).
QString Literal(const QString& text) {
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

QString InList(const QStringList& names) {
    QStringList literals;
    for (const QString& n : names)
        literals.append(Literal(n));
    return u'(' + literals.join(u',') + u')';
}

} // namespace

QString UnitKeySql() {
    return QStringLiteral("CASE WHEN label <> '' THEN 'label:' || label"
                          " WHEN usb_serial <> '' THEN 'serial:' || usb_serial"
                          " ELSE 'row:' || uid END");
}

QString DecisiveYieldSql() {
    // A run of dir sends no update command, whatever it found; a simulated device is a trial, no unit.
    return QStringLiteral("command <> 'dir' AND simulated = 0 AND result IN ") +
           InList(YieldDecidingResults());
}

QString PassedSql() {
    // Verified: "back" (the station's name for a device that answered again); not asked: empty.
    return QStringLiteral("CASE WHEN result IN %1 AND verify IN ('', 'back') THEN 1 ELSE 0 END")
        .arg(InList(YieldPassingResults()));
}

QString ReasonSql() {
    // An accepted update fails only by its verification: "accepted/not-checked".
    return QStringLiteral("CASE WHEN %1 = 1 THEN '' WHEN result IN %2 THEN result || '/' || verify"
                          " ELSE result END")
        .arg(PassedSql(), InList(YieldPassingResults()));
}

namespace {

// The decisive rows with their unit and whether they passed; `restriction` narrows them further.
QString DecisiveRows(const QString& restriction) {
    return QStringLiteral("SELECT id, uid, %1 AS unit, label, usb_serial, station, file, command,"
                          " started_at, started_ms, ended_at, result, verify, message, %2 AS passed"
                          " FROM results WHERE %3%4")
        .arg(UnitKeySql(), PassedSql(), DecisiveYieldSql(), restriction);
}

} // namespace

QString UnitAttemptsSelect() {
    return QStringLiteral("SELECT d.*, %1 AS reason,"
                          " row_number() OVER (PARTITION BY unit ORDER BY started_ms, id) AS unit_attempt"
                          " FROM (%2) AS d")
        .arg(ReasonSql(), DecisiveRows({}));
}

QString UnitOutcomesSelect(const QString& restriction) {
    // One pass over each unit's attempts in order: at its last attempt the running values are the
    // whole unit's (its count, whether any passed) and first_value() is its first attempt's.
    return QStringLiteral(
               "SELECT unit, label, usb_serial, station, file, first_at, first_ms, first_result,"
               " last_at, last_ms, last_result, attempts, first_pass, final_pass,"
               " CASE WHEN first_pass = 1 THEN 'first-pass' WHEN final_pass = 1 THEN 'retry-pass'"
               " ELSE 'never-passed' END AS outcome"
               " FROM (SELECT unit, first_value(label) OVER w AS label,"
               " first_value(usb_serial) OVER w AS usb_serial, first_value(station) OVER w AS station,"
               " first_value(file) OVER w AS file, first_value(started_at) OVER w AS first_at,"
               " first_value(started_ms) OVER w AS first_ms, first_value(result) OVER w AS first_result,"
               " started_at AS last_at, started_ms AS last_ms, result AS last_result,"
               " row_number() OVER w AS attempts, first_value(passed) OVER w AS first_pass,"
               " max(passed) OVER w AS final_pass, lead(id) OVER w AS next_id"
               " FROM (%1) AS d"
               " WINDOW w AS (PARTITION BY unit ORDER BY started_ms, id ROWS UNBOUNDED PRECEDING)) AS "
               "per_unit"
               " WHERE next_id IS NULL")
        .arg(DecisiveRows(restriction));
}

QStringList UnitViewStatements() {
    return {
        QStringLiteral("CREATE VIEW unit_attempts AS ") + UnitAttemptsSelect(),
        QStringLiteral("CREATE VIEW unit_outcomes AS ") + UnitOutcomesSelect({}),
        // Each unit's decisive attempts in order, read without a sort, and a unit's rows found at once.
        QStringLiteral("CREATE INDEX results_units ON results ((%1), started_ms, id) WHERE %2")
            .arg(UnitKeySql(), DecisiveYieldSql()),
    };
}
