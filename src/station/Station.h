#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "platform/ports/DeviceEvents.h"
#include "sessions/SessionPool.h"
#include "station/PoolRunner.h"
#include "station/StationLoop.h"
#include "station/StationRecords.h"

// How much a notice matters to the operator: news (a port not taken, the folder back), or something
// that keeps the station from doing all it should (the folder gone, a port held by another program).
enum class NoticeLevel { Info, Warning };

// The station, whole: it watches for ports, runs every matching device as it is plugged in on a
// session of its own, and hands each finished device on (Result), until Shutdown() has stopped every
// session (Stopped). It prints nothing and never ends the program: its front end (the command line, a
// window) shows what it hands on. Everything runs on the thread that owns it.
class Station : public QObject {
    Q_OBJECT

public:
    struct Setup {
        StationSettings settings; // what it takes and remembers, and whether it verifies
        SessionRequest request;   // what each device gets: Get DIR, then the update unless it only reads
        DeviceEventChoice portsFrom;
        bool existing = false; // take the ports present at start
        QString sysfsTtyRoot = QStringLiteral("/sys/class/tty");
        QString devRoot = QStringLiteral("/dev");
        // The station's name (--station; empty: its host's).
        QString name;
        // Where its results are kept (none: nowhere): each line is written there before it is handed on.
        std::shared_ptr<StationRecords> records;
    };

    explicit Station(Setup setup, PoolRunner::Traffic traffic = {});
    ~Station() override;

    // Finds the source of port events; false, with the reason, when the one asked for cannot be had
    // here (udev without its daemon): a mistaken choice, not a failure of the machine.
    bool Prepare(QString* error);
    // Starts watching (after Prepare); false, with the reason, when the ports cannot be watched. What
    // the source has to say about its watch comes as notices from here on.
    bool Start(QString* error);
    // Starts nothing new and stops every session; Stopped follows once the last one has ended.
    void Shutdown();

    // What it does, in one line: the host, the source of port events, the rule and what is remembered.
    QString Description() const;
    QString Host() const { return host_; }
    QString Name() const { return name_; }
    const StationCore& Core() const { return loop_->Core(); }
    double NowMs() const { return loop_->NowMs(); }
    // The step of a job's session, for a live view.
    QString Step(int jobId) const { return runner_->Step(jobId); }
    // Binds an operator's label to the next device whose run starts (or the next on `usbPort`).
    void BindLabel(const QString& label, const QString& usbPort = {});

signals:
    // A device finished; its report names the port number it is shown by.
    void Result(const StationResult& result);
    // An attempt that failed before its update command was recorded, and the device is tried again:
    // no line of its own, but an attempt a unit's yield counts.
    void AttemptRecorded(const ResultRecord& record);
    // Something the operator should know: a port not taken, a note of the serial layer about no device.
    void Notice(const QString& text, NoticeLevel level);
    void Changed();
    void Stopped();
    // A job's session ended (its thread too): what was kept for its traffic may go.
    void JobEnded(int jobId);
    // A port came or went, as the source saw it (before the station decides what to do with it), for
    // a front end that shows places where devices are plugged in.
    void PortAdded(const PortFacts& facts);
    void PortRemoved(const QString& path);

private:
    Setup setup_;
    QString host_;
    QString name_;
    std::unique_ptr<DeviceEventSource> source_;
    std::unique_ptr<SessionPool> pool_;
    std::unique_ptr<PoolRunner> runner_;
    std::unique_ptr<StationLoop> loop_;
};
