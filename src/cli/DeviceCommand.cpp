#include "cli/DeviceCommand.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

#include "cli/Console.h"
#include "cli/DeviceChoice.h"
#include "cli/DeviceRecords.h"
#include "cli/KnownPorts.h"
#include "cli/LiveView.h"
#include "cli/PortsInput.h"
#include "cli/Recording.h"
#include "cli/RunLines.h"
#include "cli/StopSignals.h"
#include "cli/TrafficWatch.h"
#include "platform/ports/PortNumbers.h"
#include "platform/process/Terminal.h"
#include "platform/text/EscapedText.h"
#include "results/ResultRecord.h"
#include "sessions/ReportForms.h"
#include "station/StationForms.h"
#include "station/StationStoreRecords.h"
#include "station/Verifier.h"

namespace {

// The PORT arguments, with "-" replaced by the ports that come one per line on standard input, read
// to its end before anything else. None, with the failure said, when they cannot be had.
std::optional<QStringList> PortArguments(const CliOptions& options, ExitStatus* status) {
    if (!options.portsFromInput) return options.ports;
    const std::optional<QByteArray> input = ReadStandardInput();
    if (!input) {
        console::Error(QStringLiteral("cannot read the ports from standard input"));
        *status = ExitStatus::Failure;
        return std::nullopt;
    }
    QString error;
    QStringList ports = ExpandPortArguments(options.ports, *input, &error);
    if (!error.isEmpty()) {
        console::Error(error);
        *status = ExitStatus::Usage;
        return std::nullopt;
    }
    if (ports.isEmpty() && options.simulate == 0 && options.match.isEmpty()) {
        console::Error(QStringLiteral("no PORT came on standard input"));
        *status = ExitStatus::Failure;
        return std::nullopt;
    }
    return ports;
}

// The run: the devices' sessions, their lines as they finish, the verification of those that
// accepted an update, the live view; on the event loop until every device is finished.
class DeviceRun {
public:
    // `simulated`: the paths of the simulated devices among `devices`.
    DeviceRun(const CliOptions& options, QList<SessionDevice> devices, DeviceRecords& records,
              RunRecording& recording, QStringList simulated)
        : options_(options), devices_(std::move(devices)), records_(records), recording_(recording),
          simulated_(std::move(simulated)),
          traffic_(options.events, options.verbose, false, QCoreApplication::instance()),
          pool_([](const QString& note) { console::Error(note); }),
          live_(!options.json && !options.quiet && !options.verbose && IsTerminal(StdStream::Out)),
          reports_(devices_.size()), checks_(devices_.size()), finished_(devices_.size(), false),
          ended_(devices_.size(), false) {
        request_.kind = options.command == CliOptions::Update ? SessionRequest::Update : SessionRequest::Dir;
        request_.pickupAll = options.all;
        request_.latest = options.latest;
        request_.fileName = options.file;
        // The attempt's record is opened before its update command goes out (on the session's thread).
        if (recording.Log().Recording())
            request_.beforeUpdate = [this](const DeviceReport& soFar) {
                return Recorded(soFar.path) ? recording_.Log().Begin(RecordFor(soFar)) : QString();
            };
        for (qsizetype i = 0; i < devices_.size(); ++i)
            reports_[i] = ReportOf(devices_[i]);
        QObject::connect(&pool_, &SessionPool::Finished, &pool_,
                         [this](SessionKey key, const DeviceReport& r) { SessionEnded(key, r); });
        if (options.verify) {
            verifier_ = std::make_unique<Verifier>(pool_, options.verifyTimeoutMs,
                                                   [](const QString& notice) { console::Error(notice); });
            QObject::connect(verifier_.get(), &Verifier::Verified, &pool_,
                             [this](const StationResult& r) { Verified(r); });
            QObject::connect(verifier_.get(), &Verifier::Changed, &pool_, [this] { QuitWhenDone(); });
        }
    }

    // Runs until every device is finished; the exit status of what the devices did.
    ExitStatus Run(StopSignals& stopSignals) {
        QObject::connect(&stopSignals, &StopSignals::Stop, &pool_, [this] { Stop(); });
        QObject::connect(&stopSignals, &StopSignals::Resized, &pool_, [this] {
            if (live_.On()) Draw();
        });
        QTimer redraw;
        if (live_.On()) {
            QObject::connect(&redraw, &QTimer::timeout, &pool_, [this] { Draw(); });
            redraw.start(200);
        }
        QTimer::singleShot(0, &pool_, [this] { Start(); });
        QCoreApplication::exec();
        redraw.stop();
        return Finish();
    }

private:
    void Start() {
        for (qsizetype i = 0; i < devices_.size(); ++i) {
            const SessionDevice& d = devices_[i];
            if (Hold(i)) continue;
            pool_.Start(KeyOf(i), d, request_, traffic_.ObserverOf(d.portNo, d.path, records_.Record(i)));
            started_.append(i);
        }
        QuitWhenDone();
    }

    // An update of a device whose last attempt was cut off as its update command went out (a program
    // killed, the power lost) is not sent again by itself: whether the device took it is not known. It is
    // held, its line names that attempt, and the operator decides (--rerun-cut-off).
    bool Hold(qsizetype i) {
        const SessionDevice& d = devices_[i];
        if (options_.command != CliOptions::Update || options_.rerunCutOff || !recording_.Log().Store() ||
            !Recorded(d.path))
            return false;
        StationStoreRecords records(recording_.Log(), Command(), recording_.Origin());
        const std::optional<StationRecall> recalled =
            records.Recall(IdentityOf(PortFacts{d.path, {}, {}, {}, d.identity}).key);
        if (!recalled || recalled->kind != StationRecall::CutOff) return false;
        DeviceReport& report = reports_[i];
        report.result = DeviceResult::Held;
        report.message = HeldMessage(*recalled);
        report.startedAt = report.endedAt = QDateTime::currentDateTime();
        report.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ended_[i] = true;
        Record(report);
        Show(i, report, {});
        return true;
    }

    void Stop() {
        stopped_ = true;
        std::fprintf(stderr, "\n%s: stopping: closing every port\n", qPrintable(console::Program()));
        for (const qsizetype i : started_)
            pool_.Stop(KeyOf(i));
        if (verifier_) verifier_->Shutdown();
    }

    void SessionEnded(SessionKey key, const DeviceReport& report) {
        if (key.caller != this) return; // a verification's session
        const qsizetype i = key.id;
        reports_[i] = report;
        ended_[i] = true;
        if (verifier_ && report.result == DeviceResult::Accepted && !stopped_) {
            // Recorded as accepted before the verification begins: a run that ends meanwhile leaves
            // the device known as updated, not its attempt cut off. The verification's record replaces it.
            if (recording_.Log().Recording() && Recorded(report.path)) {
                ResultRecord soFar = RecordFor(report);
                soFar.verify = VerifyName(StationResult::NotChecked);
                recording_.Log().Write(soFar); // a fault is said with the verification's own line
            }
            verifier_->Verify(report);
        } else {
            Record(reports_[i]);
            Show(i, reports_[i], {});
        }
        QuitWhenDone();
    }

    void Verified(const StationResult& r) {
        for (qsizetype i = 0; i < devices_.size(); ++i)
            if (devices_[i].path == r.report.path) {
                checks_[i] = r;
                Record(checks_[i]);
                Show(i, checks_[i].report, checks_[i]);
            }
    }

    void QuitWhenDone() {
        if (!ended_.contains(false) && (!verifier_ || verifier_->Idle())) QCoreApplication::quit();
    }

    // Each running device's step; one being verified says so.
    QStringList RunningLines() const {
        QList<SessionDevice> devices;
        QList<DeviceSession::Progress> steps;
        for (const qsizetype i : started_) {
            if (finished_[i]) continue;
            DeviceSession::Progress p;
            if (const auto running = pool_.ProgressOf(KeyOf(i))) {
                p = *running;
            } else {
                p.elapsedMs = reports_[i].elapsedMs;
                p.done = true;
                if (verifier_ && verifier_->Awaits(devices_[i].path))
                    p.step = QStringLiteral("accepted; waiting for it to answer again");
            }
            devices.append(devices_[i]);
            steps.append(p);
        }
        return LiveLines(devices, steps, !ScreenOfStdout().dumb);
    }

    void Draw(const QString& above = {}) { live_.Draw(RunningLines(), above); }

    // A device's line, as soon as it is finished (with --verify: once it was verified).
    void Show(qsizetype i, const DeviceReport& report, const StationResult& check) {
        // A dumb terminal's view is compared line by line: the finished device's line leaves it.
        live_.Drop(std::count(finished_.cbegin(), finished_.cbegin() + i, false));
        finished_[i] = true;
        if (options_.quiet) return;
        if (options_.json) {
            QJsonObject o = ReportJson(report);
            AddVerifyJson(o, check);
            console::OutBytes(JsonLine(o));
            console::Flush();
        } else if (live_.On()) {
            Draw(PlainLine(report, WithFiles(), VerifyText(check)) + u'\n');
        } else {
            console::Out(PlainLine(report, WithFiles(), VerifyText(check)) + u'\n');
            console::Flush();
        }
    }

    // A device's session is named by its index among the devices.
    SessionKey KeyOf(qsizetype i) const { return {this, static_cast<int>(i)}; }

    bool WithFiles() const { return options_.command != CliOptions::Update; }
    QString Command() const {
        return options_.command == CliOptions::Update ? QStringLiteral("update") : QStringLiteral("dir");
    }

    bool Simulated(const QString& path) const { return simulated_.contains(path); }
    // A simulated device's run is recorded only where --results says where: a trial run leaves no
    // trace in the default store.
    bool Recorded(const QString& path) const { return !Simulated(path) || !options_.results.isEmpty(); }
    ResultRecord RecordFor(const DeviceReport& report) const {
        ResultRecord record = RecordOf(report, Command(), recording_.Origin());
        record.simulated = Simulated(report.path);
        return record;
    }

    // Written before it is shown; a result that could not be recorded says so in its notes.
    void Record(DeviceReport& report) {
        if (!recording_.Log().Recording() || !Recorded(report.path)) return;
        const QString fault = recording_.Log().Write(RecordFor(report));
        if (!fault.isEmpty() && !report.notes.contains(fault)) report.notes.append(fault);
    }
    void Record(StationResult& check) {
        if (!recording_.Log().Recording() || !Recorded(check.report.path)) return;
        ResultRecord record = RecordOf(check, Command(), recording_.Origin());
        record.simulated = Simulated(check.report.path);
        record.stationSeq = 0; // not a station's line
        const QString fault = recording_.Log().Write(record);
        if (!fault.isEmpty() && !check.report.notes.contains(fault)) check.report.notes.append(fault);
    }

    // The results at the end, and the exit status they stand for.
    ExitStatus Finish() {
        QList<DeviceReport> reports = reports_;
        ExitStatus status = ExitStatus::Ok;
        for (qsizetype i = 0; i < reports.size(); ++i) {
            if (checks_[i].verify != StationResult::NotAsked) reports[i] = checks_[i].report;
            status = Worse(status, StatusOf(reports[i].result));
            // Stopped before it answered again: its verification is unfinished, as a stopped run is.
            if (checks_[i].verify == StationResult::NotChecked)
                status = Worse(status, ExitStatus::Interrupted);
        }
        if (live_.On()) Draw(); // the view of no device left: the finished lines stay
        if (!options_.json && IsTerminal(StdStream::Out)) {
            console::Out((options_.quiet ? QString() : QStringLiteral("\n")) +
                         SummaryTable(reports, WithFiles()));
        } else if (options_.quiet) {
            for (qsizetype i = 0; i < reports.size(); ++i) {
                if (options_.json) {
                    QJsonObject o = ReportJson(reports[i]);
                    AddVerifyJson(o, checks_[i]);
                    console::OutBytes(JsonLine(o));
                } else {
                    console::Out(PlainLine(reports[i], WithFiles(), VerifyText(checks_[i])) + u'\n');
                }
            }
        }
        if (stopped_) {
            QStringList unfinished;
            for (qsizetype i = 0; i < reports.size(); ++i)
                if (reports[i].result == DeviceResult::Interrupted ||
                    checks_[i].verify == StationResult::NotChecked)
                    unfinished.append(ShownPort(reports[i].portNo) + QStringLiteral(" (") +
                                      EscapedText(reports[i].message) + u')');
            if (!unfinished.isEmpty())
                console::Error(QStringLiteral("left unfinished: ") + unfinished.join(QStringLiteral(", ")));
        }
        return status;
    }

    const CliOptions& options_;
    const QList<SessionDevice> devices_;
    DeviceRecords& records_;
    RunRecording& recording_;
    const QStringList simulated_;
    SessionRequest request_;
    TrafficWatch traffic_; // the sessions' observers use it until their threads have ended
    SessionPool pool_;
    std::unique_ptr<Verifier> verifier_; // with --verify
    LiveView live_;
    QList<qsizetype> started_; // the devices whose sessions were started, each under its index
    QList<DeviceReport> reports_;
    QList<StationResult> checks_; // the verification of each device, NotAsked when none
    QList<bool> finished_;        // its line was shown
    QList<bool> ended_;           // its session ended
    bool stopped_ = false;
};

} // namespace

ExitStatus RunDeviceCommand(const CliOptions& options) {
    const bool updating = options.command == CliOptions::Update;
    if (updating && !options.yes && !console::CanAsk()) {
        console::Error(
            QStringLiteral("an update asks for confirmation on a terminal, and there is none: add --yes"));
        return ExitStatus::Usage;
    }
    ExitStatus failure = ExitStatus::Failure;
    const std::optional<QStringList> portArguments = PortArguments(options, &failure);
    if (!portArguments) return failure;
    const std::unique_ptr<KnownPorts> known = ListPorts(options, &failure);
    if (!known) return failure;
    const std::optional<QList<SessionDevice>> devices =
        ChooseDevices(options, *portArguments, *known, &failure);
    if (!devices) return failure;

    // --record DIR: every device's file is opened before anything is sent.
    DeviceRecords records;
    if (!options.recordDir.isEmpty()) {
        QString error;
        if (!records.Open(options.recordDir, *devices, &error)) {
            console::Error(error);
            return ExitStatus::Failure;
        }
        // A file that stops taking lines is said once, on standard error, from the main thread.
        records.SetFailureHandler([](const QString& message) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [message] { console::Error(message); }, Qt::QueuedConnection);
        });
    }

    if (updating && !options.yes) {
        QStringList names;
        for (const SessionDevice& d : *devices)
            names.append(d.portNo > 0 ? PortName(d.portNo) : EscapedText(d.path));
        const QString name = options.latest ? QStringLiteral("the latest listed file") : options.file;
        if (!console::Confirm(QStringLiteral("Update to ") + EscapedText(name) +
                              QStringLiteral(" .   DO NOT POWER OFF while update!\nDevices: ") +
                              names.join(u' '))) {
            console::Error(QStringLiteral("not confirmed: nothing was sent"));
            return ExitStatus::Failure;
        }
    }

    // Simulated devices alone, with no --results: a trial that records nothing (not even opens the store).
    CliOptions recordingOptions = options;
    if (options.results.isEmpty() &&
        std::all_of(devices->begin(), devices->end(),
                    [&](const SessionDevice& d) { return known->simulatedPaths.contains(d.path); }))
        recordingOptions.results = QStringLiteral("none");
    const std::unique_ptr<RunRecording> recording = OpenRecording(recordingOptions, &failure);
    if (!recording) return failure;
    const std::unique_ptr<StopSignals> stopSignals = StopSignals::Install();
    if (!stopSignals) return ExitStatus::Failure;
    DeviceRun run(options, *devices, records, *recording, known->simulatedPaths);
    return FinishRecording(*recording, run.Run(*stopSignals));
}
