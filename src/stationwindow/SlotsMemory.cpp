/*
 * Keeps the slots' ports and names in the user's settings as one array, which RememberSlots writes
 * whole and RememberedSlots reads back.
 */
#include "stationwindow/SlotsMemory.h"

#include <QSettings>

QList<SlotName> RememberedSlots() {
    QSettings settings;
    QList<SlotName> slotNames;
    const int n = settings.beginReadArray(QStringLiteral("slots"));
    for (int i = 0; i < n && i < TileBoard::kMostTiles; ++i) {
        settings.setArrayIndex(i);
        const SlotName s{settings.value(QStringLiteral("usbPort")).toString(),
                         settings.value(QStringLiteral("name")).toString()};
        if (!s.usbPort.isEmpty() && !s.name.isEmpty()) slotNames.append(s);
    }
    settings.endArray();
    return slotNames;
}

void RememberSlots(const QList<SlotName>& slotNames) {
    QSettings settings;
    // The size is stored too: when three slots replace five, three are read back, though the old
    // entries 4 and 5 stay in the settings.
    settings.beginWriteArray(QStringLiteral("slots"), static_cast<int>(slotNames.size()));
    for (int i = 0; i < slotNames.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("usbPort"), slotNames[i].usbPort);
        settings.setValue(QStringLiteral("name"), slotNames[i].name);
    }
    settings.endArray();
}
