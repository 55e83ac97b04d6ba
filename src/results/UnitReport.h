#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "results/HistoryQuery.h"

// The reports of `report`, read from the store's views unit_attempts and unit_outcomes (see
// results/UnitViews.h), so that they and a dashboard's SELECT give the same numbers.

// A report's rows, each value in the order of `columns` (the stable JSON field names).
struct ReportRows {
    QStringList columns;
    QList<QVariantList> rows;
};

// How a report splits its rows: not at all, or by the hour or day of the unit's first decisive
// attempt (as the station's clock read it), its station or its file.
enum class ReportSplit { None, Hour, Day, Station, File };
// "hour", "day", "station", "file" (the group's field name); empty for None.
QString SplitName(ReportSplit split);

// Which rows a report takes: the history's filter (its times, identity, serial, file and station;
// its host, results and limit are not a report's). A unit is taken by its first decisive attempt: that
// attempt's time, station and file; its later attempts count wherever they fall.
using ReportFilter = HistoryFilter;

// Per group: units, first_pass, retry_pass, never_passed, first_pass_yield and final_yield (per cent,
// one decimal; null without units).
bool YieldReport(QSqlDatabase& db, const ReportFilter& filter, ReportSplit split, ReportRows* out,
                 QString* error);
// The failed decisive attempts by reason (their own time, station and file taken), most frequent
// first, with count, share and cumulative_share (per cent of the group's failures).
bool FailureReport(QSqlDatabase& db, const ReportFilter& filter, ReportSplit split, ReportRows* out,
                   QString* error);
// One row per unit: unit, label, usb_serial, station, file, first_attempt, last_attempt, attempts,
// first_result, last_result, outcome; `failedOnly` keeps those that never passed.
bool UnitsReport(QSqlDatabase& db, const ReportFilter& filter, bool failedOnly, ReportRows* out,
                 QString* error);

// A share in per cent, to one decimal.
double Percent(qint64 part, qint64 whole);
