#include "cli/StationCommand.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include "cli/Console.h"
#include "cli/DeviceRecords.h"
#include "cli/LiveView.h"
#include "cli/Recording.h"
#include "cli/StopSignals.h"
#include "cli/TrafficWatch.h"
#include "platform/text/EscapedText.h"
#include "results/StationStoreRecords.h"
#include "sessions/ReportForms.h"
#include "station/Station.h"
#include "station/StationForms.h"

namespace {

// The station's setup as the command line asks for it; none, with the reason, for a wrong rule.
std::optional<Station::Setup> SetupOf(const CliOptions& options, QString* error) {
    Station::Setup setup;
    setup.settings.matcher = PortMatcher::Parse(options.match, error);
    if (!setup.settings.matcher) return std::nullopt;
    const bool updating = !options.dryRun;
    setup.settings.remember = updating;
    setup.settings.forgetAfterMs = options.forgetAfterMs;
    setup.settings.verify = options.verify && updating;
    setup.settings.verifyTimeoutMs = options.verifyTimeoutMs;
    setup.request.kind = updating ? SessionRequest::Update : SessionRequest::Dir;
    setup.request.pickupAll = options.all;
    setup.request.latest = options.latest;
    setup.request.fileName = options.file;
    setup.existing = options.existing;
    ParseDeviceEventChoice(options.portsFrom, &setup.portsFrom);
    return setup;
}

// The station as the command line shows it.
class StationRun {
public:
    StationRun(const CliOptions& options, Station::Setup setup, DeviceRecords& records)
        : options_(options), records_(records),
          traffic_(options.events, options.verbose, QCoreApplication::instance()),
          station_(std::move(setup),
                   [this](const StationJob& job, int portNo) { return Observer(job, portNo); }),
          live_(!options.json && !options.verbose && ::isatty(STDOUT_FILENO) && !ScreenOfStdout().dumb) {
        QObject::connect(&station_, &Station::Result, &station_, [this](const StationResult& r) { Show(r); });
        QObject::connect(&station_, &Station::Notice, &station_,
                         [this](const QString& notice) { Say(notice); });
        QObject::connect(&station_, &Station::JobEnded, &station_, [this](int id) { records_.Close(id); });
        QObject::connect(&station_, &Station::Stopped, &station_, [] { QCoreApplication::quit(); });
    }

    ExitStatus Run(StopSignals& stopSignals) {
        QString error;
        if (!station_.Prepare(&error)) {
            console::Error(error);
            return ExitStatus::Usage; // the source named cannot be had here
        }
        console::Error(station_.Description());

        // The live view follows the devices in progress; with none, nothing is redrawn (no work while idle).
        QTimer redraw;
        redraw.setInterval(250);
        QObject::connect(&redraw, &QTimer::timeout, &redraw, [&] {
            Draw();
            if (station_.Core().Running().isEmpty()) redraw.stop();
        });
        // Each event that changes what runs refreshes the view at once and keeps it ticking while devices
        // run.
        QTimer kick;
        kick.setSingleShot(true);
        QObject::connect(&kick, &QTimer::timeout, &kick, [&] {
            Draw();
            if (!station_.Core().Running().isEmpty() && !redraw.isActive()) redraw.start();
        });
        const auto changed = [&] {
            if (live_.On()) kick.start(0);
        };
        QObject scope; // ends the connections to this run's timers before the timers end
        QObject::connect(&station_, &Station::Changed, &scope, changed);
        if (!station_.Start(&error)) {
            console::Error(error);
            return ExitStatus::Failure;
        }
        changed();

        QObject::connect(&stopSignals, &StopSignals::Resized, &station_, [this] { live_.Redraw(); });
        QObject::connect(&stopSignals, &StopSignals::Stop, &station_, [this] {
            Say(QStringLiteral("stopping: nothing new starts, every port is closed"));
            station_.Shutdown();
        });
        QCoreApplication::exec();
        redraw.stop();
        if (live_.On()) Draw();

        if (!unfinished_.isEmpty())
            console::Error(QStringLiteral("left unfinished: ") + unfinished_.join(QStringLiteral(", ")));
        return unfinished_.isEmpty() ? ExitStatus::Ok : ExitStatus::Interrupted;
    }

private:
    // The traffic of a job's session: into its record, and shown as --events and --verbose ask.
    SessionPool::TrafficObserver Observer(const StationJob& job, int portNo) {
        LogRecord* record = nullptr;
        if (!options_.recordDir.isEmpty()) {
            QString error;
            record = records_.OpenFor(job.id, {portNo, job.facts.path, job.facts.usb}, &error);
            if (!record) Say(error + QStringLiteral("; its traffic is not recorded"));
        }
        return traffic_.ObserverOf(portNo, job.facts.path, record);
    }

    void Show(const StationResult& r) {
        if (r.report.result == DeviceResult::Interrupted) unfinished_.append(DeviceName(r.facts));
        if (options_.json) {
            console::OutBytes(JsonLine(StationJson(r, station_.Host())));
            console::Flush();
        } else {
            live_.Print(StationLine(r) + u'\n');
        }
        if (!console::Flush() && !lossSaid_) {
            lossSaid_ = true;
            live_.MakeWay([] { console::OutputLost(); });
        }
    }

    // A message on standard error: the view makes way and comes back below it.
    void Say(const QString& message) {
        live_.MakeWay([message] { console::Error(message); });
    }

    void Draw() {
        if (!live_.On()) return;
        const QList<StationCore::Active> running = station_.Core().Running();
        QStringList lines = StationLiveLines(running, station_.NowMs());
        for (qsizetype i = 0; i < running.size(); ++i)
            if (const QString step = station_.Step(running[i].id); !step.isEmpty())
                lines[i] += QStringLiteral("  ") + step;
        lines.prepend(TallyLine(station_.Core().CurrentTally(), static_cast<int>(running.size()),
                                ScreenOfStdout().columns));
        live_.Draw(lines);
    }

    const CliOptions& options_;
    DeviceRecords& records_;
    TrafficWatch traffic_; // the sessions' observers use it until their threads have ended
    Station station_;
    LiveView live_;
    QStringList unfinished_;
    bool lossSaid_ = false;
};

} // namespace

ExitStatus RunStationCommand(const CliOptions& options) {
    const bool updating = !options.dryRun;
    if (updating && !options.yes && !console::CanAsk()) {
        console::Error(
            QStringLiteral("an update asks for confirmation on a terminal, and there is none: add --yes"));
        return ExitStatus::Usage;
    }
    QString error;
    std::optional<Station::Setup> setup = SetupOf(options, &error);
    if (!setup) {
        console::Error(error);
        return ExitStatus::Usage;
    }
    // --record DIR: the folder is made now; each device's file is opened as its session starts.
    DeviceRecords records;
    if (!options.recordDir.isEmpty()) {
        if (!records.Prepare(options.recordDir, &error)) {
            console::Error(error);
            return ExitStatus::Failure;
        }
        records.SetFailureHandler([](const QString& message) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [message] { console::Error(message); }, Qt::QueuedConnection);
        });
    }
    const QString name = options.latest ? QStringLiteral("the latest listed file") : options.file;
    if (updating && !options.yes &&
        !console::Confirm(QStringLiteral("Update every matching device plugged in to ") + EscapedText(name) +
                          QStringLiteral(" .   DO NOT POWER OFF while update!"))) {
        console::Error(QStringLiteral("not confirmed: nothing was sent"));
        return ExitStatus::Failure;
    }
    // The records: each line written before it is given, and the memory of updated devices.
    ExitStatus status = ExitStatus::Failure;
    const std::unique_ptr<Recording> recording = Recording::Open(options, &status);
    if (!recording) return status;
    if (recording->Log().Recording())
        setup->records = std::make_shared<StationStoreRecords>(
            recording->Log(), QStringLiteral("station"), recording->Host(), Recording::ProgramVersion());
    setup->settings.rerunCutOff = options.rerunCutOff;
    const std::unique_ptr<StopSignals> stopSignals = StopSignals::Install();
    if (!stopSignals) return ExitStatus::Failure;
    StationRun run(options, std::move(*setup), records);
    return recording->Finish(run.Run(*stopSignals));
}
