/*
 * Turns a filter into SQL over the units' outcomes or attempts, runs it and shapes the rows into
 * ReportRows. The yield and units reports filter twice: OutcomesFrom narrows the units whose
 * attempts are read, then the outer WHERE tests each unit's first decisive attempt. The failure
 * report filters the attempts themselves. SQL text and bound values travel apart, so values must
 * be in the order their placeholders have in the finished statement. If a query cannot be prepared
 * or executed, a report returns false with error set and out untouched.
 */
#include "results/UnitReport.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>

#include "results/ResultSchema.h"
#include "results/UnitViews.h"

namespace {

// Conditions joined by AND, with the values of their placeholders from left to right. A term with
// a ? needs its value appended in the same step, or later values bind to the wrong place.
struct Where {
    QStringList terms;
    QVariantList values;

    QString Sql() const {
        return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    }
};

// The names a filter reads: a view's columns, or the results' own.
struct FilterColumns {
    QString time; // the moment a row is taken by
    QString unit;
    QString station;
};

const FilterColumns kOutcomeColumns{QStringLiteral("first_ms"), QStringLiteral("unit"),
                                    QStringLiteral("station")};
const FilterColumns kAttemptColumns{QStringLiteral("started_ms"), QStringLiteral("unit"),
                                    QStringLiteral("station")};
// The unit is computed here, and the parentheses keep the CASE expression whole when LIKE follows
// it.
const FilterColumns kResultColumns{QStringLiteral("started_ms"), u'(' + UnitKeySql() + u')',
                                   QStringLiteral("station")};

// Must be true whenever WhereOf would make no term: OutcomesFrom puts the joined terms after an
// AND, and nothing there would be broken SQL.
bool IsEmpty(const ReportFilter& f) {
    return !f.since.isValid() && !f.until.isValid() && f.identity.isEmpty() && f.serial.isEmpty() &&
           f.file.isEmpty() && f.fileField.isEmpty() && f.station.isEmpty();
}

Where WhereOf(const ReportFilter& f, const FilterColumns& columns) {
    Where w;
    // The glob is bound once per column, as each placeholder takes its own value; the parentheses
    // keep the OR apart from the ANDs around it.
    const auto like = [&](const QStringList& names, const QString& glob) {
        QStringList any;
        for (const QString& c : names) {
            any.append(c + QStringLiteral(" LIKE ? ESCAPE '\\'"));
            w.values.append(GlobToLike(glob));
        }
        w.terms.append(u'(' + any.join(QStringLiteral(" OR ")) + u')');
    };
    if (f.since.isValid()) {
        w.terms.append(columns.time + QStringLiteral(" >= ?"));
        w.values.append(f.since.toMSecsSinceEpoch());
    }
    // since is included and until is not, so a row on the edge of two adjoining ranges counts
    // once.
    if (f.until.isValid()) {
        w.terms.append(columns.time + QStringLiteral(" < ?"));
        w.values.append(f.until.toMSecsSinceEpoch());
    }
    if (!f.identity.isEmpty()) like({columns.unit, QStringLiteral("label")}, f.identity);
    if (!f.serial.isEmpty()) like({QStringLiteral("usb_serial")}, f.serial);
    if (!f.file.isEmpty()) like({QStringLiteral("file")}, f.file);
    if (!f.fileField.isEmpty()) {
        w.terms.append(QStringLiteral("file = ?"));
        w.values.append(f.fileField);
    }
    if (!f.station.isEmpty()) {
        w.terms.append(columns.station + QStringLiteral(" = ?"));
        w.values.append(f.station);
    }
    return w;
}

// The units a filter takes, read as the view unit_outcomes reads them. With a filter, only the rows of
// units that have a decisive attempt the filter takes are read (every unit whose first one it takes
// is among them): the same outcomes, without ordering every other unit's attempts.
QString OutcomesFrom(const ReportFilter& f, QVariantList* values) {
    if (IsEmpty(f)) return QStringLiteral("unit_outcomes");
    const Where units = WhereOf(f, kResultColumns);
    *values = units.values;
    // Say a unit failed on Monday and passed on Tuesday, and the filter starts on Tuesday. The
    // subquery takes the unit by its second attempt, but both attempts are read, so first_ms is
    // Monday's and the caller's WHERE drops the unit. Filtering the attempts directly would turn
    // Tuesday's retry into a first pass.
    return QStringLiteral("(%1) AS unit_outcomes")
        .arg(UnitOutcomesSelect(
            QStringLiteral(" AND (%1) IN (SELECT %1 FROM results WHERE %2 AND %3)")
                .arg(UnitKeySql(), DecisiveYieldSql(), units.terms.join(QStringLiteral(" AND ")))));
}

// The group of a unit (or an attempt), as an expression over the views' columns; `timeColumn` holds the
// ISO time ("2026-03-04T05:06:07.089+01:00": its hour and day are the station clock's).
QString GroupSql(ReportSplit split, const QString& timeColumn) {
    switch (split) {
    case ReportSplit::Hour:
        // For the time above this gives 2026-03-04T05:00, and the day below 2026-03-04.
        return QStringLiteral("substr(%1, 1, 13) || ':00'").arg(timeColumn);
    case ReportSplit::Day:
        return QStringLiteral("substr(%1, 1, 10)").arg(timeColumn);
    case ReportSplit::Station:
        return QStringLiteral("station");
    case ReportSplit::File:
        return QStringLiteral("file");
    case ReportSplit::None:
        break;
    }
    return {};
}

bool Run(QSqlDatabase& db, const QString& sql, const QVariantList& values, QList<QVariantList>* rows,
         QString* error) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        *error = SqlFault(q.lastError());
        return false;
    }
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = SqlFault(q.lastError());
        return false;
    }
    const int n = q.record().count();
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < n; ++i)
            row.append(q.value(i));
        rows->append(row);
    }
    return true;
}

// Null keeps a yield without units apart from 0 per cent, which means that units were tried and
// none passed.
QVariant PercentOrNull(qint64 part, qint64 whole) {
    return whole > 0 ? QVariant(Percent(part, whole)) : QVariant();
}

} // namespace

QString SplitName(ReportSplit split) {
    switch (split) {
    case ReportSplit::Hour:
        return QStringLiteral("hour");
    case ReportSplit::Day:
        return QStringLiteral("day");
    case ReportSplit::Station:
        return QStringLiteral("station");
    case ReportSplit::File:
        return QStringLiteral("file");
    case ReportSplit::None:
        break;
    }
    return {};
}

double Percent(qint64 part, qint64 whole) {
    // Rounds in tenths of a per cent: 2 of 3 is 666.67, rounded to 667, so 66.7. An empty whole
    // gives 0.0 instead of a division by zero.
    return whole > 0 ? std::round(1000.0 * double(part) / double(whole)) / 10.0 : 0.0;
}

bool YieldReport(QSqlDatabase& db, const ReportFilter& filter, ReportSplit split, ReportRows* out,
                 QString* error) {
    const Where where = WhereOf(filter, kOutcomeColumns);
    QVariantList values;
    const QString from = OutcomesFrom(filter, &values);
    // The placeholders in FROM stand before those in WHERE, so their values go first. With a
    // filter the same values are bound twice, once for each place.
    values += where.values;
    const QString group = GroupSql(split, QStringLiteral("first_at"));
    // Without a split the query gives one row even when no unit matches, and sum() over no rows is
    // NULL; COALESCE makes that 0.
    const QString counts =
        QStringLiteral("count(*), COALESCE(sum(first_pass), 0), COALESCE(sum(final_pass), 0)");
    const QString sql = split == ReportSplit::None
                            ? QStringLiteral("SELECT %1 FROM %2%3").arg(counts, from, where.Sql())
                            : QStringLiteral("SELECT %1 AS grp, %2 FROM %3%4 GROUP BY grp ORDER BY grp")
                                  .arg(group, counts, from, where.Sql());
    QList<QVariantList> rows;
    if (!Run(db, sql, values, &rows, error)) return false;
    out->columns.clear();
    if (split != ReportSplit::None) out->columns.append(SplitName(split));
    out->columns.append({QStringLiteral("units"), QStringLiteral("first_pass"), QStringLiteral("retry_pass"),
                         QStringLiteral("never_passed"), QStringLiteral("first_pass_yield"),
                         QStringLiteral("final_yield")});
    for (const QVariantList& r : rows) {
        const int at = split == ReportSplit::None ? 0 : 1;
        const qint64 units = r.at(at).toLongLong(), firstPass = r.at(at + 1).toLongLong(),
                     finalPass = r.at(at + 2).toLongLong();
        QVariantList row;
        if (at) row.append(r.at(0).toString());
        // final_pass covers the first attempt too, so the difference is the units that passed only
        // on a retry. With 10 units, 7 first passes and 9 final ones: 2 retry passes, 1 never
        // passed, yields 70.0 and 90.0.
        row.append({units, firstPass, finalPass - firstPass, units - finalPass,
                    PercentOrNull(firstPass, units), PercentOrNull(finalPass, units)});
        out->rows.append(row);
    }
    return true;
}

bool FailureReport(QSqlDatabase& db, const ReportFilter& filter, ReportSplit split, ReportRows* out,
                   QString* error) {
    // The condition put in front has no placeholder, so the values keep their order.
    Where where = WhereOf(filter, kAttemptColumns);
    where.terms.prepend(QStringLiteral("passed = 0"));
    const QString group =
        split == ReportSplit::None ? QStringLiteral("''") : GroupSql(split, QStringLiteral("started_at"));
    // Ordering by grp keeps a group's rows together, which the walk below relies on; reason comes
    // last to give equal counts a fixed order.
    const QString sql = QStringLiteral("SELECT %1 AS grp, reason, count(*) AS n FROM unit_attempts%2"
                                       " GROUP BY grp, reason ORDER BY grp, n DESC, reason")
                            .arg(group, where.Sql());
    QList<QVariantList> rows;
    if (!Run(db, sql, where.values, &rows, error)) return false;
    out->columns.clear();
    if (split != ReportSplit::None) out->columns.append(SplitName(split));
    out->columns.append({QStringLiteral("reason"), QStringLiteral("count"), QStringLiteral("share"),
                         QStringLiteral("cumulative_share")});
    // Each group's failures, most frequent first, as shares of the group's whole.
    for (qsizetype first = 0; first < rows.size();) {
        qsizetype end = first;
        qint64 whole = 0;
        while (end < rows.size() && rows.at(end).at(0) == rows.at(first).at(0))
            whole += rows.at(end++).at(2).toLongLong();
        qint64 sofar = 0;
        for (qsizetype i = first; i < end; ++i) {
            const qint64 n = rows.at(i).at(2).toLongLong();
            // Cumulated from the counts, not the rounded shares: three reasons with one failure
            // each have shares of 33.3 but cumulate to 33.3, 66.7 and 100.0.
            sofar += n;
            QVariantList row;
            if (split != ReportSplit::None) row.append(rows.at(i).at(0).toString());
            row.append({rows.at(i).at(1).toString(), n, Percent(n, whole), Percent(sofar, whole)});
            out->rows.append(row);
        }
        first = end;
    }
    return true;
}

bool UnitsReport(QSqlDatabase& db, const ReportFilter& filter, bool failedOnly, ReportRows* out,
                 QString* error) {
    Where where = WhereOf(filter, kOutcomeColumns);
    // Belongs in the outer WHERE only: whether a unit ever passed is known once all its attempts
    // are read.
    if (failedOnly) where.terms.append(QStringLiteral("final_pass = 0"));
    QVariantList values;
    const QString from = OutcomesFrom(filter, &values);
    values += where.values;
    // The order of these columns, the names set below and the indexes in the loop must change
    // together.
    const QString sql = QStringLiteral("SELECT unit, label, usb_serial, station, file, first_at, last_at,"
                                       " attempts, first_result, last_result, outcome FROM %1%2"
                                       " ORDER BY first_ms, unit")
                            .arg(from, where.Sql());
    QList<QVariantList> rows;
    if (!Run(db, sql, values, &rows, error)) return false;
    out->columns = {
        QStringLiteral("unit"),         QStringLiteral("label"),    QStringLiteral("usb_serial"),
        QStringLiteral("station"),      QStringLiteral("file"),     QStringLiteral("first_attempt"),
        QStringLiteral("last_attempt"), QStringLiteral("attempts"), QStringLiteral("first_result"),
        QStringLiteral("last_result"),  QStringLiteral("outcome")};
    for (QVariantList r : rows) {
        // The attempt count stays a number; the other values become text, a NULL an empty string.
        r[7] = r.at(7).toLongLong();
        for (int i : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10})
            r[i] = r.at(i).toString();
        out->rows.append(r);
    }
    return true;
}
