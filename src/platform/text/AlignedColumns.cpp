#include "platform/text/AlignedColumns.h"

#include <algorithm>

QString AlignedColumns(const QList<QStringList>& rows) {
    if (rows.isEmpty()) return {};
    QList<qsizetype> width(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row[i] : row[i].leftJustified(width[i] + 2);
        out += line.trimmed() + u'\n';
    }
    return out;
}
