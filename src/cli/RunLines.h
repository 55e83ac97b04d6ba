#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "sessions/SessionPool.h"

// What `dir` and `update` show on a terminal besides each device's line (sessions/ReportForms.h).

// The table shown on a terminal once every device has finished.
QString SummaryTable(const QList<DeviceReport>& reports, bool withFiles);
// The live lines: one per device, port, step and (with `withTime`) elapsed time.
QStringList LiveLines(const QList<SessionDevice>& devices, const QList<DeviceSession::Progress>& progress,
                      bool withTime = true);
