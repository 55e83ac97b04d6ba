#pragma once

#include <QObject>
#include <QTimer>

#include <QElapsedTimer>
#include <functional>

#include "platform/ports/DeviceEvents.h"
#include "station/StationCore.h"

// The station on an event loop: the port events of a source go to the station's decisions (with the
// facts of each added port read once), its time limits run on one timer set for the next of them, and
// the sessions' ends come back through SessionFinished(). Nothing is polled: with no device and no
// verification waiting the loop sleeps. Everything runs on the thread that owns the object.
class StationLoop : public QObject {
    Q_OBJECT

public:
    using FactsReader = std::function<PortFacts(const DeviceEvent&)>;

    StationLoop(DeviceEventSource& source, StationSettings settings, SessionRunner& runner, FactsReader facts,
                StationCore::ResultSink results, StationCore::NoticeSink notices = {});

    // Starts watching; with `existing` the ports present now are taken as if just plugged in.
    bool Start(bool existing, QString* error);
    // A session's end; on this object's thread.
    void SessionFinished(int id, const DeviceReport& report);
    // A device run elsewhere accepted an update: StationCore::Verify, with the time limits armed.
    void Verify(const PortFacts& facts, const DeviceReport& accepted);
    // Starts nothing new and stops every session; Stopped() follows once the last one has ended.
    void Shutdown();
    // StationCore::BindLabel.
    void BindLabel(const QString& label, const QString& usbPort);

    const StationCore& Core() const { return core_; }
    double NowMs() const;

signals:
    // Something changed: a device started, ended, went away.
    void Changed();
    void Stopped();
    // A port came (with its facts) or went, told before the station's decisions hear of it.
    void PortAdded(const PortFacts& facts);
    void PortRemoved(const QString& path);

private:
    void OnEvent(const DeviceEvent& event);
    void AfterChange();

    DeviceEventSource& source_;
    FactsReader facts_;
    QElapsedTimer clock_;
    StationCore core_;
    QTimer deadline_;
    QTimer notTakenSaid_; // the ports not taken in one burst of events are said together
    bool stoppedSent_ = false;
};
