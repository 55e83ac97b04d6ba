#include "stationwindow/TileBoard.h"

#include <QFileInfo>

TileBoard::TileBoard(QList<SlotName> slotNames) {
    named_ = !slotNames.isEmpty();
    // Names past kMostTiles are dropped: of 33 names the last gets no tile.
    for (const SlotName& s : slotNames)
        if (Count() < kMostTiles) {
            tiles_.emplace_back(s.name, s.usbPort);
            tiles_.back().SetName(s.name);
        }
}

bool TileBoard::NameTaken(const QString& name) const {
    for (const SlotTile& t : tiles_)
        if (t.Name().compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool TileBoard::NumberTaken(int number) const {
    // "Slot 3" is taken by a slot called so, and by one whose name begins with it ("Slot 3 (left)"),
    // whoever named it: two tiles never read as the same slot.
    const QString slot = QStringLiteral("Slot %1").arg(number);
    for (const SlotTile& t : tiles_) {
        const QString& name = t.Name();
        if (name.compare(slot, Qt::CaseInsensitive) == 0) return true;
        if (name.startsWith(slot, Qt::CaseInsensitive) && !name.at(slot.size()).isDigit()) return true;
    }
    return false;
}

QString TileBoard::AutomaticName(const PortFacts& facts) const {
    // A place of its own: named by its USB port, else by the port's name; numbered in the order the
    // tiles came, passing over numbers and names a slot has already.
    const QString where = !facts.usb.usbPort.isEmpty() ? QStringLiteral("USB port %1").arg(facts.usb.usbPort)
                                                       : QFileInfo(facts.path).fileName();
    if (named_ && !facts.usb.usbPort.isEmpty() && !NameTaken(where)) return where;
    for (int number = Count() + 1;; ++number) {
        const QString name = QStringLiteral("Slot %1 (%2)").arg(number).arg(where);
        if (!NumberTaken(number) && !NameTaken(name)) return name;
    }
}

int TileBoard::TileFor(const PortFacts& facts, bool make) {
    for (int i = 0; i < Count(); ++i) {
        const SlotTile& t = tiles_[static_cast<size_t>(i)];
        if (!t.UsbPort().isEmpty() ? t.UsbPort() == facts.usb.usbPort && !facts.usb.usbPort.isEmpty()
                                   : t.Path() == facts.path)
            return i;
    }
    if (!make) return -1;
    if (Count() >= kMostTiles) {
        ++overflow_;
        return -1;
    }
    const QString name = AutomaticName(facts);
    tiles_.emplace_back(name, facts.usb.usbPort);
    tiles_.back().Plugged(facts);
    return Count() - 1;
}

void TileBoard::Plugged(const PortFacts& facts) {
    // Only a place that has a tile: a port the station does not take (a built-in one, another
    // program's) gets none; a device the station runs gets its tile when its run starts.
    const int i = TileFor(facts, false);
    if (i >= 0) tiles_[static_cast<size_t>(i)].Plugged(facts);
}

void TileBoard::Pulled(const QString& path) {
    for (SlotTile& t : tiles_)
        if (t.Path() == path) t.Pulled();
}

void TileBoard::Running(const QList<StationCore::Active>& running, const std::function<QString(int)>& step,
                        double nowMs, int attempts) {
    for (const StationCore::Active& a : running) {
        const int i = TileFor(a.facts, true);
        if (i < 0) continue;
        // Id 0 stands for no job to ask about, so `step` is not called for it.
        tiles_[static_cast<size_t>(i)].Running(a, a.id != 0 ? step(a.id) : QString(), nowMs, attempts);
    }
}

void TileBoard::Finished(const StationResult& result) {
    const int i = TileFor(result.facts, true);
    if (i >= 0) tiles_[static_cast<size_t>(i)].Finished(result);
}

void TileBoard::AwaitingLabel(const QList<PortFacts>& devices) {
    for (const PortFacts& facts : devices) {
        const int i = TileFor(facts, true);
        if (i >= 0) tiles_[static_cast<size_t>(i)].AwaitingLabel(facts);
    }
}

void TileBoard::SetWaitingLabels(const QMap<QString, QString>& labels) {
    // Every tile is set, so a label no longer in the map is cleared. A tile without a USB port
    // must not be looked up: its empty key would fetch the label meant for the next device
    // anywhere.
    for (SlotTile& t : tiles_)
        t.SetWaitingLabel(t.UsbPort().isEmpty() ? QString() : labels.value(t.UsbPort()));
}

bool TileBoard::Rename(int index, const QString& name, QString* error) {
    if (index < 0 || index >= Count()) return false;
    SlotTile& tile = tiles_[static_cast<size_t>(index)];
    // Inner runs of spaces shrink to one as well, so "Slot  3" and "Slot 3" count as the same name
    // below.
    const QString trimmed = name.simplified();
    // NotNameable does not check the index, so the range check has to come first. `error` must not
    // be null; this also empties it for a rename that succeeds.
    if (*error = NotNameable(index); !error->isEmpty()) return false;
    if (trimmed.isEmpty()) {
        *error = QStringLiteral("a slot needs a name");
        return false;
    }
    if (trimmed.size() > kLongestName) {
        *error = QStringLiteral("a slot's name has at most %1 characters").arg(kLongestName);
        return false;
    }
    for (int i = 0; i < Count(); ++i)
        if (i != index && tiles_[static_cast<size_t>(i)].Name() == trimmed) {
            *error = QStringLiteral("another slot is called \"%1\"").arg(trimmed);
            return false;
        }
    tile.SetName(trimmed);
    // From now on a tile made for a new device is titled by its USB port without a slot number;
    // existing titles stay.
    named_ = true;
    return true;
}

QString TileBoard::NotNameable(int index) const {
    const SlotTile& tile = tiles_[static_cast<size_t>(index)];
    if (!tile.UsbPort().isEmpty()) return {};
    return QStringLiteral("\"%1\" is not on a USB port: only a USB port of a hub can be named as a slot")
        .arg(tile.Name());
}

QList<SlotName> TileBoard::Slots() const {
    QList<SlotName> slotNames;
    for (const SlotTile& t : tiles_)
        if (t.Named() && !t.UsbPort().isEmpty()) slotNames.append({t.UsbPort(), t.Name()});
    return slotNames;
}
