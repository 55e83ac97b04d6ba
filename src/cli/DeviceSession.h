#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <mutex>

#include "cli/DeviceReport.h"
#include "cli/TrafficOutput.h"
#include "link/ReplyLineBuffer.h"
#include "link/ReplyReaders.h"
#include "link/Runs.h"
#include "platform/component/Diagnostics.h"

#include <functional>

class PortBinding;
class TCommX;

// What a session does on its device.
struct SessionRequest {
    enum Kind { Dir, Update };
    Kind kind = Dir;
    bool pickupAll = false; // every update file, not only those not below the release
    bool latest = false;    // update to the latest accepted file
    QString fileName;       // or to this one: a base name or a 12-character name field
};

// One device's run, on a thread of its own: a Get DIR run and, for an update, the update run right
// after it. Like the main window it opens the port at 115200 bit/s with 2 stop bits for each run,
// works off a queue of commands by time alone (send, then three periods of the option text, then
// 100 ms to the next send), reads the replies with the same rules and closes the port when the queue
// has run out. It never waits for another session.
//
// Create it on any thread, move it to its thread, then call Start() there (queued). Everything else
// runs on that thread; Progress() and Report() may be read from any thread.
class DeviceSession : public QObject {
    Q_OBJECT

public:
    DeviceSession(PortBinding& ports, int portNo, QString path, SessionRequest request);
    ~DeviceSession() override;

    // Called on the session's thread for every command line sent and every line received, as it
    // happens; set before Start().
    using TrafficObserver = std::function<void(const TrafficLine&)>;
    void SetTrafficObserver(TrafficObserver observer) { trafficObserver_ = std::move(observer); }

    // Starts the run.
    Q_INVOKABLE void Start();
    // Stops a run that has not ended: closes the port and reports the device as interrupted.
    Q_INVOKABLE void Stop();

    struct Progress {
        QString step;
        double elapsedMs = 0;
        bool done = false;
    };
    Progress CurrentProgress() const;
    // Whether a note of the serial layer concerns this session's device; then AddNote keeps it.
    // Both from any thread.
    bool Concerns(const DiagnosticNote& note) const;
    void AddNote(const QString& text);
    // The outcome; complete once Finished() has been emitted.
    DeviceReport Report() const;

signals:
    void Finished();

private:
    enum Mode { tmIdle = 0, tmWaitReply = 1, tmSendNext = 2 };

    // The timer with the semantics of the window's: enabling a stopped timer, or changing the interval
    // of a running one, starts a fresh countdown; setting what it already has changes nothing.
    void SetTimerEnabled(bool enabled);
    void SetTimerInterval(int interval);

    bool OpenPort();
    void ClosePort();
    void StartDirRun();
    void StartUpdateRun();
    void AfterDirRun();
    // Queues the run's commands and arms the sequencer.
    void Queue(const RunPlan& plan);
    void Arm();
    void Tick();
    void Send();
    void Next();
    void EndOfQueue();
    void OnReceive(int size);
    // Reads a reply line; false when it is no answer (the device's copy of the command).
    bool OnLine(const QString& line);
    void Notify(TrafficLine::Kind kind, const QString& text, bool answer, double atMs);
    void DirLine(const QString& line);
    void UpdateLine(const QString& line);
    void Finish(DeviceResult result, const QString& message = {});
    QString RefusalMessage() const;
    // Ends a run cut short (stopped, or the device gone) by the answer the device had already given,
    // with `note` saying what happened afterwards; false when it had given none that decides.
    bool FinishAnswered(const QString& note);
    void SetStep(const QString& step);
    double Now() const;

    PortBinding& ports_;
    TrafficObserver trafficObserver_;
    const int portNo_;
    const std::string path_;
    const SessionRequest request_;
    QElapsedTimer clock_;

    std::unique_ptr<TCommX> comm_;
    QTimer* timer_ = nullptr;
    bool timerEnabled_ = false;
    int timerInterval_ = 1000;
    Mode mode_ = tmIdle;
    QStringList commandList_;
    QStringList commandOptList_;
    int commandRetry_ = 0;
    bool headSent_ = false;
    double runArmedAt_ = 0;
    double nominalNext_ = 0;
    ReplyLineBuffer rx_;

    // The run in progress and what its replies said.
    enum class Run { None, Dir, Update } run_ = Run::None;
    RunPlan updatePlan_;
    DirRunReader dirReader_;
    UpdateRunReader updateReader_;
    QString vrAnswer_;    // the first answer while VR was at the head of the queue
    QString versionNote_; // said in the report when the answer to VR carries no version
    QString refusalLine_; // the device's refusal of the update, as it came
    bool finished_ = false;
    int receiving_ = 0; // depth of reads in progress

    mutable std::mutex lock_; // guards report_ and step_
    DeviceReport report_;
    QString step_;
};
