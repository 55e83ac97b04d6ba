#pragma once

#include <QDateTime>
#include <QString>

// A moment as records and JSON lines give it: ISO 8601 in local time with its offset, to the
// millisecond ("2026-03-04T05:06:07.089+01:00"; UTC as "+00:00", never "Z"). Empty when not valid.
QString IsoTime(const QDateTime& time);
// Reads that form (or any ISO 8601 time with an offset or "Z"); not valid for anything else.
QDateTime ParseIsoTime(const QString& text);
