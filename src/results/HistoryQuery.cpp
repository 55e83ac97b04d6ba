/*
 * Finds stored records that match a filter, and reads the times an operator types for it.
 * HistorySql builds the statement and its list of values side by side, and RunHistory prepares it,
 * binds the values by position and turns each row into a record. The order of the values must
 * therefore follow the order of the question marks in the SQL. ParseWhen stands apart and needs no
 * database.
 */
#include "results/HistoryQuery.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "results/ResultSchema.h"

// 50%_a* becomes 50\%\_a%: the glob's own signs turn into wildcards and LIKE's are escaped. A
// backslash in the glob stands for itself, so it cannot be used to ask for a literal * or ?.
QString GlobToLike(const QString& glob) {
    QString like;
    for (const QChar c : glob) {
        if (c == u'*')
            like += u'%';
        else if (c == u'?')
            like += u'_';
        else if (c == u'%' || c == u'_' || c == u'\\')
            like += QStringLiteral("\\") + c;
        else
            like += c;
    }
    return like;
}

HistoryStatement HistorySql(const HistoryFilter& f) {
    HistoryStatement s;
    QStringList where;
    // Adds one condition that holds when any of the columns matches, with the pattern bound once
    // per column: four columns give four question marks and four values. The parentheses keep the
    // ORs together when the conditions are joined with AND.
    const auto like = [&](const QStringList& columns, const QString& glob) {
        QStringList any;
        for (const QString& c : columns) {
            any.append(c + QStringLiteral(" LIKE ? ESCAPE '\\'"));
            s.values.append(GlobToLike(glob));
        }
        where.append(u'(' + any.join(QStringLiteral(" OR ")) + u')');
    };
    if (f.since.isValid()) {
        where.append(QStringLiteral("started_ms >= ?"));
        s.values.append(f.since.toMSecsSinceEpoch());
    }
    // The end is exclusive, so a range until 11:00 and one since 11:00 share no record.
    if (f.until.isValid()) {
        where.append(QStringLiteral("started_ms < ?"));
        s.values.append(f.until.toMSecsSinceEpoch());
    }
    if (!f.identity.isEmpty())
        like({QStringLiteral("identity"), QStringLiteral("path"), QStringLiteral("usb_port"),
              QStringLiteral("label")},
             f.identity);
    if (!f.serial.isEmpty()) like({QStringLiteral("usb_serial")}, f.serial);
    if (!f.file.isEmpty()) like({QStringLiteral("file")}, f.file);
    if (!f.fileField.isEmpty()) {
        where.append(QStringLiteral("file = ?"));
        s.values.append(f.fileField);
    }
    if (!f.host.isEmpty()) like({QStringLiteral("host")}, f.host);
    if (!f.station.isEmpty()) {
        where.append(QStringLiteral("station = ?"));
        s.values.append(f.station);
    }
    if (!f.command.isEmpty()) {
        where.append(QStringLiteral("command = ?"));
        s.values.append(f.command);
    }
    if (!f.results.isEmpty()) {
        // One question mark per name: two results give "result IN (?,?)" and two values.
        QStringList marks;
        for (const QString& r : f.results) {
            marks.append(QStringLiteral("?"));
            s.values.append(r);
        }
        where.append(QStringLiteral("result IN (") + marks.join(u',') + u')');
    }
    const QString columns = ResultColumns().join(u',');
    const QString filter =
        where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    QString sql = QStringLiteral("SELECT %1 FROM results").arg(columns) + filter;
    // With starts 1, 2, 3 and a limit of 2, the inner query picks 3 and 2 and the outer one
    // returns 2, 3. The inner query also selects id, since the outer ORDER BY uses it to settle
    // equal starts. The limit's question mark comes after the filter's, so its value is appended
    // last. Zero or less means no limit.
    if (f.limit > 0) {
        // The newest `limit`, shown oldest first.
        sql = QStringLiteral(
                  "SELECT %1 FROM (SELECT %1, id FROM results%2 ORDER BY started_ms DESC, id DESC LIMIT ?) "
                  "AS newest ORDER BY started_ms, id")
                  .arg(columns, filter);
        s.values.append(f.limit);
    } else {
        sql += QStringLiteral(" ORDER BY started_ms, id");
    }
    s.sql = sql;
    return s;
}

// Rows are appended to what records already holds. error is written only on failure, and must not
// be null.
bool RunHistory(QSqlDatabase& db, const HistoryFilter& filter, QList<ResultRecord>* records, QString* error) {
    const HistoryStatement s = HistorySql(filter);
    QSqlQuery q(db);
    // Has to be set before the query is prepared. Rows are then read once from first to last,
    // which spares the driver from caching them all.
    q.setForwardOnly(true);
    if (!q.prepare(s.sql)) {
        *error = SqlFault(q.lastError());
        return false;
    }
    for (const QVariant& v : s.values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = SqlFault(q.lastError());
        return false;
    }
    while (q.next())
        records->append(RecordOfRow(q));
    return true;
}

// The forms are tried from the most specific on. The words are matched in lower case only, and
// blanks around the text are ignored.
QDateTime ParseWhen(const QString& text, const QDateTime& now) {
    const QString t = text.trimmed();
    if (t == QLatin1String("now")) return now;
    if (t == QLatin1String("today")) return now.date().startOfDay();
    // Goes back one calendar day rather than 24 hours, so it is right on days when the clocks
    // change.
    if (t == QLatin1String("yesterday")) return now.date().addDays(-1).startOfDay();
    static const QRegularExpression duration(QStringLiteral("^(\\d+)([smhd])$"));
    if (const auto m = duration.match(t); m.hasMatch()) {
        const qint64 n = m.captured(1).toLongLong();
        const qint64 unit = m.captured(2) == u's'   ? 1
                            : m.captured(2) == u'm' ? 60
                            : m.captured(2) == u'h' ? 3600
                                                    : 86400;
        // "2d" is 2 * 86400 = 172800 seconds before now: elapsed time, not the midnight two days
        // ago.
        return now.addSecs(-n * unit);
    }
    // Ten characters is the length of 2026-03-04. Durations were tried before, so a long one of
    // ten characters is not mistaken for a date.
    if (t.size() == 10) {
        const QDate date = QDate::fromString(t, Qt::ISODate);
        return date.isValid() ? date.startOfDay() : QDateTime();
    }
    // "2026-03-04 05:06" as well as "2026-03-04T05:06:07+01:00"; without an offset it is local time.
    QString iso = t;
    if (iso.size() > 10 && iso[10] == u' ') iso[10] = u'T';
    QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(iso, Qt::ISODate);
    return when;
}
