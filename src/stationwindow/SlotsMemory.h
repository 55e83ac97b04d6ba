#pragma once

#include <QList>

#include "stationwindow/TileBoard.h"

// The slots the window remembers between starts (with its size, in the user's settings).
QList<SlotName> RememberedSlots();
void RememberSlots(const QList<SlotName>& slotNames);
