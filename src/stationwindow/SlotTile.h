#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

#include "station/StationCore.h"

// One place where a device is plugged in, as its tile shows it from across the room: the state in
// words and colour, the device, its versions, how long it took. No widgets: the tile's widget draws
// what View() gives.
//
//   waiting --plugged, units named by labels--> scan label (nothing is sent) --scanned--> updating
//   waiting --run starts--> updating (step) --result--> PASS | FAIL (reason) | already updated |
//                                                       not back | lost | stopped
//   a device whose last attempt was cut off (an earlier station killed as its update command went out)
//   is held: nothing is sent to it until the operator says run it
//   updating --failed before the update command, tries left--> retrying (attempt n of m) --> updating
//   updating --accepted, verifying--> verifying --> PASS | not back
//   a finished tile stays as it is until its device is pulled (a failed one so that the operator
//   knows which to take out), then waits for the next device; a tile whose device was pulled during
//   its run shows "lost" until the next device is plugged in.
class SlotTile {
public:
    enum class State {
        Waiting,
        Updating,
        Retrying,
        Verifying,
        Pass,
        Fail,
        AlreadyUpdated,
        NotBack,
        Lost,
        Stopped,
        Held,
        NotRecorded,
        ScanLabel
    };

    struct View {
        QString title;  // the slot's name
        QString words;  // "PASS", "FAIL", "UPDATING": what the state is, in words
        QString detail; // the step, the reason, the attempt
        QString device; // serial number (else port), label
        QString versions;
        QString time;
        QColor background;
        QColor foreground;
    };

    SlotTile(QString name, QString usbPort = {});

    // A device appeared on the tile's place.
    void Plugged(const PortFacts& facts);
    // Its device went away.
    void Pulled();
    // The tile's device waits for its label to be scanned before anything is sent to it.
    void AwaitingLabel(const PortFacts& facts);
    // The station runs (or waits to run, or verifies) the tile's device: `step` is its session's step.
    void Running(const StationCore::Active& active, const QString& step, double nowMs, int attempts);
    // The station's verdict on the tile's device.
    void Finished(const StationResult& result);
    // A label bound to this place, not yet taken by a device.
    void SetWaitingLabel(const QString& label) { waitingLabel_ = label; }

    State CurrentState() const { return state_; }
    View CurrentView(double nowMs) const;
    QString Name() const { return name_; }
    // A name given by someone (the slots file, the window), not made up for a place a device came to.
    bool Named() const { return named_; }
    void SetName(const QString& name) {
        name_ = name;
        named_ = true;
    }
    QString UsbPort() const { return usbPort_; }
    QString Path() const { return path_; }
    bool Present() const { return present_; }
    // The jobs run on the current device, first to last (each attempt, each reading of the version).
    const QList<int>& Jobs() const { return jobs_; }
    const std::optional<StationResult>& LastResult() const { return result_; }

    // The words of a state, and its colours (each state its own, and never colour alone).
    static QString Words(State state);
    static QColor Background(State state);

private:
    void NewDevice(const PortFacts& facts);

    QString name_;
    bool named_ = false;
    QString usbPort_;
    State state_ = State::Waiting;
    bool present_ = false;
    QString path_;
    PortFacts facts_;
    QString step_;
    QString reason_;
    QString label_;
    QString waitingLabel_;
    std::optional<DeviceIdentity> unit_; // what the station knows the device by, once it decided
    int attempt_ = 1;
    int attempts_ = 1;
    double sinceMs_ = 0;
    double elapsedMs_ = -1;
    QString versionBefore_, versionAfter_;
    QString previous_; // what the last device on this place ended with, once it was pulled
    QList<int> jobs_;
    std::optional<StationResult> result_;
};
