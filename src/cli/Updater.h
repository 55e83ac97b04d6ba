#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "cli/DeviceSession.h"

class QThread;

// One device to run on.
struct UpdateTarget {
    int portNo = 0;
    QString path;
    PortIdentity identity;
};

// Runs one session per device, each on its own thread, all at once.
class Updater : public QObject {
    Q_OBJECT

public:
    Updater(QList<UpdateTarget> targets, SessionRequest request);
    ~Updater() override;

    // Called on each device's session thread, as it happens, with the device's index among the
    // targets and the line; set before Start().
    using TrafficObserver = std::function<void(qsizetype device, const TrafficLine& line)>;
    void ObserveTraffic(const TrafficObserver& observer);

    void Start();
    // Stops every session that has not finished; each closes its port and reports itself interrupted.
    void Stop();
    bool Done() const { return finishedCount_ == sessions_.size(); }

    QList<DeviceSession::Progress> Progress() const;
    // In the order of the targets, each with its identity.
    QList<DeviceReport> Reports() const;
    // The i-th device's report, with its identity; complete once deviceFinished(i) was emitted.
    DeviceReport ReportOf(qsizetype device) const;

    // A note of the serial layer: into the report of the device it concerns, else to standard error.
    void TakeNote(const DiagnosticNote& note);

signals:
    // The i-th device is finished: its report is complete. Emitted on the Updater's thread, after
    // every traffic line of the device was handed to the observer.
    void DeviceFinished(qsizetype device);
    void AllFinished();

private:
    QList<UpdateTarget> targets_;
    std::vector<std::unique_ptr<QThread>> threads_;
    std::vector<std::unique_ptr<DeviceSession>> sessions_;
    size_t finishedCount_ = 0;
};
