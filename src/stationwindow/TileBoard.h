#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <vector>

#include "stationwindow/SlotTile.h"

// A slot named in the slots file or the window: where a device is plugged in (a USB port of the hub,
// "1-1.2") and what the line calls it ("Slot 3").
struct SlotName {
    QString usbPort;
    QString name;
};

// The tiles of the window, one per slot: the named slots in their order, or, with none named, one per
// place a device arrives at (its USB port, else its path), in the order they first came. A device on
// a place no named slot covers gets a tile of its own too: nothing the station runs goes unseen. A port
// the station does not take gets none.
class TileBoard {
public:
    // The most tiles the window shows.
    static constexpr int kMostTiles = 32;
    // The longest name a slot may have: it is the tile's title, read from across the room.
    static constexpr int kLongestName = 40;

    explicit TileBoard(QList<SlotName> slotNames = {});

    void Plugged(const PortFacts& facts);
    void Pulled(const QString& path);
    // What the station runs now; `step` gives a running job's step.
    void Running(const QList<StationCore::Active>& running, const std::function<QString(int)>& step,
                 double nowMs, int attempts);
    void Finished(const StationResult& result);
    // The devices waiting for their label to be scanned.
    void AwaitingLabel(const QList<PortFacts>& devices);
    // A label waiting for the next device on a place ("" for the next device anywhere).
    void SetWaitingLabels(const QMap<QString, QString>& labels);

    int Count() const { return static_cast<int>(tiles_.size()); }
    const SlotTile& Tile(int index) const { return tiles_[static_cast<size_t>(index)]; }
    // The tile of a place, made when there is room; -1 when there is none.
    int TileFor(const PortFacts& facts, bool make);
    // Devices the board had no room for (past kMostTiles), said once each.
    int Overflow() const { return overflow_; }
    // Names tile `index` as a slot: only a place with a USB port is one (a path changes with the order
    // devices come in), and no two slots share a name. False, with the reason, otherwise.
    bool Rename(int index, const QString& name, QString* error);
    // Why tile `index` cannot be named at all (it is on no USB port); empty when it can.
    QString NotNameable(int index) const;
    // The slots to remember: every tile on a USB port someone named, in the board's order (a tile a
    // device made for itself is made again when a device comes there).
    QList<SlotName> Slots() const;

private:
    // The name of a tile a device made for itself: never one a slot has, nor its number.
    QString AutomaticName(const PortFacts& facts) const;
    bool NameTaken(const QString& name) const;
    bool NumberTaken(int number) const;

    std::vector<SlotTile> tiles_;
    bool named_ = false;
    int overflow_ = 0;
};
