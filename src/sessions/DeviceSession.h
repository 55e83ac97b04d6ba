#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include "link/CommandSequencer.h"
#include "link/ReplyLineBuffer.h"
#include "link/ReplyReaders.h"
#include "link/RestartingTimer.h"
#include "link/Runs.h"
#include "platform/component/Diagnostics.h"
#include "sessions/DeviceReport.h"
#include "sessions/TrafficLine.h"

#include <functional>

class TCommX;

// What a session does on its device.
struct SessionRequest {
    enum Kind { Dir, Update };
    Kind kind = Dir;
    bool pickupAll = false; // every update file, not only those not below the release
    bool latest = false;    // update to the latest accepted file
    QString fileName;       // or to this one: a base name or a 12-character name field
    // A device just plugged in: its first opening, refused because the node is missing or not yet
    // open to us (the system may still be setting its group), is tried again for this long.
    int openWaitMs = 0;
    // Called on the session's thread just before the update command is queued, with the report so far
    // (the file chosen, the version read): the attempt's record is opened there, so that a program killed
    // while the command goes out leaves a trace. What it returns (a fault of the record) becomes a note.
    std::function<QString(const DeviceReport& soFar)> beforeUpdate;
    // A fault of that record keeps the update command from going out: the device ends `not-recorded`
    // (a station sends no update it cannot record). Else the update goes out with the fault as a note.
    bool updateNeedsRecord = false;
};

// Between attempts to open a device that is still being set up.
inline constexpr int kOpenRetryIntervalMs = 100;

// One device's run, on a thread of its own: a Get DIR run and, for an update, the update run right
// after it. Like the main window it opens the port at 115200 bit/s with 2 stop bits for each run,
// works off its queue of commands with the same sequencer, reads the replies with the same rules and
// closes the port when the queue has run out. It never waits for another session.
//
// Create it on any thread, move it to its thread, then call Start() there (queued). Everything else
// runs on that thread; Progress() and Report() may be read from any thread.
class DeviceSession : public QObject {
    Q_OBJECT

public:
    // Runs on `device`, whose report it begins with.
    DeviceSession(const SessionDevice& device, SessionRequest request);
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
    // Where the serial layer's notes about this session's openings go (e.g. a sink that calls
    // AddNote); set before Start(). Without one they go nowhere.
    void SetNoteSink(NoteSinkPtr notes) { notes_ = std::move(notes); }
    // Keeps a note in the report; from any thread.
    void AddNote(const QString& text);
    // The outcome; complete once Finished() has been emitted.
    DeviceReport Report() const;

signals:
    void Finished();

private:
    // Opens the port for a run; false when the session has finished (cannot-open) or, for the first
    // run of a device still being set up, will try again (`mayWait`).
    bool OpenPort(bool mayWait = false);
    void ClosePort();
    void StartDirRun();
    void StartUpdateRun();
    void AfterDirRun();
    // Queues the run's commands and arms the sequencer.
    void Queue(const RunPlan& plan);
    CommandSequencer::Handlers SequencerHandlers();
    void Tick();
    void Sent(const QString& command, int period);
    void EndOfQueue();
    void OnReceive(int size);
    // Reads a reply line; false when it is no answer (the device's copy of the command).
    bool OnLine(const QString& line);
    void Notify(TrafficLine::Kind kind, const QString& text, bool answer, double atMs);
    void DirLine(const QString& line);
    void UpdateLine(const QString& line);
    void Finish(DeviceResult result, const QString& message = {});
    QString RefusalMessage() const;
    // Said with the verdict when the device's answer came after the reply window; else empty.
    QString LateNote() const;
    // A line that read as an answer but came before the update command went out; empty when none.
    QString EarlyAnswerNote() const;
    // Ends a run cut short (stopped, or the device gone) by the answer the device had already given,
    // with `note` saying what happened afterwards; false when it had given none that decides.
    bool FinishAnswered(const QString& note);
    void SetStep(const QString& step);
    double Now() const;

    TrafficObserver trafficObserver_;
    NoteSinkPtr notes_;
    const int portNo_;
    const std::string path_;
    const SessionRequest request_;
    QElapsedTimer clock_;

    std::unique_ptr<TCommX> comm_;
    std::unique_ptr<RestartingTimer> timer_; // made on the session's thread, in Start()
    std::unique_ptr<CommandSequencer> sequencer_;
    double sendAt_ = 0;      // when the command being sent went out
    double nominalNext_ = 0; // when the next send is due by the nominal timing
    ReplyLineBuffer rx_;

    // The run in progress and what its replies said.
    enum class Run { None, Dir, Update } run_ = Run::None;
    RunPlan updatePlan_;
    DirRunReader dirReader_;
    UpdateRunReader updateReader_;
    bool updateSent_ = false; // the update command has gone out in this run
    QString vrAnswer_;        // the first answer while VR was at the head of the queue
    QString versionNote_;     // said in the report when the answer to VR carries no version
    QString openRefusal_;     // the last opening refused while the device was being set up
    bool finished_ = false;
    int receiving_ = 0; // depth of reads in progress

    mutable std::mutex lock_; // guards report_ and step_
    DeviceReport report_;
    QString step_;
};
