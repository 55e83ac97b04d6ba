#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "stationwindow/TileBoard.h"

// The slots file: one slot per line, its USB port and then its name ("1-1.2  Slot 3"); blank lines and
// lines beginning with # are skipped. None, with the line that is wrong, for a file that cannot be
// read, a line without a name, a USB port given twice, or more slots than the window shows.
std::optional<QList<SlotName>> ReadSlotsFile(const QString& path, QString* error);
std::optional<QList<SlotName>> ParseSlots(const QString& text, QString* error);
