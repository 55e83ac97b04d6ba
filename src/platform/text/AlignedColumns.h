#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Rows as a table for a terminal: each column as wide as its widest cell plus two blanks, the last
// one as it is; one line per row, its ends trimmed, each ended by a line break. Every row has the
// first row's number of cells.
QString AlignedColumns(const QList<QStringList>& rows);
