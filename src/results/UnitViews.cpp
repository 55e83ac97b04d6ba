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

QString DecidesYieldSql() {
    // A run of dir sends no update command, whatever it found.
    return QStringLiteral("command <> 'dir' AND result IN ") + InList(YieldDecidingResults());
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

QStringList UnitViewStatements() {
    const QString attempts =
        QStringLiteral(
            "CREATE VIEW unit_attempts AS"
            " SELECT id, uid, %1 AS unit, label, usb_serial, host AS station, file, command,"
            " started_at, started_ms, ended_at, result, verify, message, %2 AS passed, %4 AS reason,"
            " row_number() OVER (PARTITION BY %1 ORDER BY started_ms, id) AS unit_attempt"
            " FROM results WHERE %3")
            .arg(UnitKeySql(), PassedSql(), DecidesYieldSql(), ReasonSql());
    // The first decisive attempt names the unit's group (its time, station and file); the whole of its
    // attempts say how it ended.
    const QString outcomes = QStringLiteral(
        "CREATE VIEW unit_outcomes AS"
        " SELECT unit, label, usb_serial, station, file,"
        " started_at AS first_at, started_ms AS first_ms, result AS first_result,"
        " last_at, last_ms, last_result, attempts,"
        " passed AS first_pass, ever_passed AS final_pass,"
        " CASE WHEN passed = 1 THEN 'first-pass' WHEN ever_passed = 1 THEN 'retry-pass'"
        " ELSE 'never-passed' END AS outcome"
        " FROM (SELECT a.*, count(*) OVER whole AS attempts, max(passed) OVER whole AS ever_passed,"
        " last_value(started_at) OVER whole AS last_at, last_value(started_ms) OVER whole AS last_ms,"
        " last_value(result) OVER whole AS last_result"
        " FROM unit_attempts a"
        " WINDOW whole AS (PARTITION BY unit ORDER BY started_ms, id"
        " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)) AS per_unit"
        " WHERE unit_attempt = 1");
    return {attempts, outcomes};
}
