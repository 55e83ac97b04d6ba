#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "results/ResultRecord.h"

// Which records `history` shows. Every filter is a value bound to the statement, never text pasted
// into it; globs (`*`, `?`) become LIKE patterns with their own escapes.
struct HistoryFilter {
    QDateTime since;     // started at or after (not valid: no limit)
    QDateTime until;     // started before
    QString identity;    // glob over the identity, the path, the USB port and the label
    QString serial;      // glob over the USB serial number
    QStringList results; // any of these result names
    QString file;        // glob over the file
    QString fileField;   // exactly this 12-character name field
    QString host;        // glob over the host
    QString station;     // exactly this station's name
    QString command;     // dir, update, station
    int limit = 0;       // the newest `limit` rows (0: every one)
};

// The statement and its values, for the dialect's store (both take LIKE ... ESCAPE).
struct HistoryStatement {
    QString sql;
    QVariantList values;
};
HistoryStatement HistorySql(const HistoryFilter& filter);
// "FT12*" -> "FT12%", with %, _ and \ escaped by "\".
QString GlobToLike(const QString& glob);

// Runs it on `db`; false with the reason.
bool RunHistory(QSqlDatabase& db, const HistoryFilter& filter, QList<ResultRecord>* records, QString* error);

// A time the operator typed: ISO 8601 (with or without offset: local time when without), a date
// alone (its midnight, local), "today", "yesterday", or a duration back from now ("8h", "2d").
// Not valid for anything else.
QDateTime ParseWhen(const QString& text, const QDateTime& now = QDateTime::currentDateTime());
