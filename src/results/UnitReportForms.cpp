/*
 * Renders ReportRows as JSON, CSV or a terminal table. Values are matched to columns by position,
 * so a row needs one value for each column. CSV and table take their text from Plain, while JSON
 * converts the values directly and keeps numbers as numbers.
 */
#include "results/UnitReportForms.h"

#include <QJsonValue>

#include "platform/text/AlignedColumns.h"
#include "platform/text/EscapedText.h"
#include "results/HistoryForms.h"

namespace {

// Goes by the end of the name: a new percentage column must end in yield or share to get its per
// cent sign in the table.
bool IsShare(const QString& column) {
    return column.endsWith(QLatin1String("yield")) || column.endsWith(QLatin1String("share"));
}

QString Plain(const QVariant& value) {
    if (value.isNull()) return {};
    // Keeps the decimal of whole shares, so 50 reads 50.0.
    if (value.typeId() == QMetaType::Double) return QString::number(value.toDouble(), 'f', 1);
    return value.toString();
}

} // namespace

QJsonObject ReportRowJson(const ReportRows& rows, qsizetype row) {
    QJsonObject o;
    const QVariantList& values = rows.rows.at(row);
    for (qsizetype i = 0; i < rows.columns.size(); ++i)
        o[rows.columns.at(i)] = QJsonValue::fromVariant(values.at(i));
    return o;
}

QString ReportCsv(const ReportRows& rows) {
    QString out = rows.columns.join(u',') + QStringLiteral("\r\n");
    for (const QVariantList& values : rows.rows) {
        QStringList cells;
        for (const QVariant& v : values)
            cells.append(CsvField(Plain(v)));
        out += cells.join(u',') + QStringLiteral("\r\n");
    }
    return out;
}

QString ReportTableText(const ReportRows& rows) {
    QList<QStringList> lines;
    QStringList header;
    for (const QString& c : rows.columns)
        header.append(c.toUpper().replace(u'_', u' '));
    lines.append(header);
    for (const QVariantList& values : rows.rows) {
        QStringList cells;
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QVariant& v = values.at(i);
            // A null yield shows as a dash, so it cannot be taken for 0.0%.
            if (IsShare(rows.columns.at(i)))
                cells.append(v.isNull() ? QStringLiteral("-") : Plain(v) + u'%');
            else
                cells.append(EscapedText(Plain(v)));
        }
        lines.append(cells);
    }
    return AlignedColumns(lines);
}
