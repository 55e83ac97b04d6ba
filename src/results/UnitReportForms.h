#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "results/UnitReport.h"

// The forms `report` gives its rows in: one JSON object per row (its columns' names as fields,
// shares as numbers, a yield without units null), CSV with a header line, or a table for a terminal
// (shares as "97.5%").
QJsonObject ReportRowJson(const ReportRows& rows, qsizetype row);
QString ReportCsv(const ReportRows& rows);
QString ReportTableText(const ReportRows& rows);
