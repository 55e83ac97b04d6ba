#include "cli/StationCommand.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <functional>
#include <optional>
#include <utility>

#include "cli/Console.h"
#include "cli/DeviceRecords.h"
#include "cli/LiveView.h"
#include "cli/Recording.h"
#include "cli/StopSignals.h"
#include "cli/TrafficWatch.h"
#include "metrics/MetricsServer.h"
#include "metrics/StationMetrics.h"
#include "metrics/StationReadings.h"
#include "platform/ports/DeviceEvents.h"
#include "platform/process/Terminal.h"
#include "platform/text/EscapedText.h"
#include "sessions/ReportForms.h"
#include "station/Station.h"
#include "station/StationForms.h"
#include "station/StationSetup.h"
#include "station/StationStoreRecords.h"

namespace {

// The station's setup as the command line asks for it; none, with the reason, for a wrong rule.
std::optional<Station::Setup> SetupOf(const CliOptions& options, QString* error) {
    StationChoice choice;
    choice.match = options.match;
    choice.portsFrom = options.portsFrom;
    choice.file = options.file;
    choice.latest = options.latest;
    choice.all = options.all;
    choice.dryRun = options.dryRun;
    choice.verify = options.verify;
    choice.verifyTimeoutMs = options.verifyTimeoutMs;
    choice.forgetAfterMs = options.forgetAfterMs;
    choice.existing = options.existing;
    choice.retries = options.retries;
    choice.unitBy = options.unitBy;
    return StationSetupOf(choice, error);
}

// The labels a scanner types on standard input, one a line, each for the next device (the one waiting
// longest for its label first). Read as they come, without blocking the station.
class LabelLines {
public:
    explicit LabelLines(std::function<void(const QString&)> bind)
        : bind_(std::move(bind)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { ReadSome(); });
    }

private:
    void ReadSome() {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) { // the end of the input (or a fault): no more labels come
            notifier_.setEnabled(false);
            return;
        }
        pending_.append(buffer, n);
        for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
            const QString label = QString::fromUtf8(pending_.left(end)).trimmed();
            pending_.remove(0, end + 1);
            if (!label.isEmpty()) bind_(label);
        }
        if (pending_.size() > kLongestLine) pending_.clear(); // no label is that long: not a scanner
    }

    static constexpr qsizetype kLongestLine = 4096;
    std::function<void(const QString&)> bind_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

QString LevelName(NoticeLevel level) {
    switch (level) {
    case NoticeLevel::Info:
        return QStringLiteral("info");
    case NoticeLevel::Warning:
        return QStringLiteral("warning");
    }
    return QStringLiteral("error");
}

// What the station tells the operator besides its results, on standard error: plain lines, or with
// --json one JSON object a line (console's notices), so that a journal holding both streams reads as
// JSON throughout.
class StationSayer {
public:
    void Say(const QString& text, const QString& level) const { console::Notice(text, level); }
    void Say(const QString& text, NoticeLevel level) const { Say(text, LevelName(level)); }
    void Fail(const QString& text) const { Say(text, QStringLiteral("error")); }
};

// The station as the command line shows it.
class StationRun {
public:
    StationRun(const CliOptions& options, Station::Setup setup, DeviceRecords& records,
               RunRecording& recording, StationMetrics* metrics)
        : options_(options), records_(records), metrics_(metrics),
          traffic_(options.events, options.verbose, options.json, QCoreApplication::instance()),
          station_(std::move(setup), [this](const StationJob& job) { return Observer(job); }),
          // A dumb terminal gets the view too, as plain lines each time one changes: it is how a device
          // plugged in shows before it is done.
          live_(!options.json && !options.verbose && IsTerminal(StdStream::Out)) {
        QObject::connect(&station_, &Station::Result, &station_, [this](const StationResult& r) { Show(r); });
        QObject::connect(&station_, &Station::Notice, &station_,
                         [this](const QString& notice, NoticeLevel level) { Say(notice, level); });
        QObject::connect(&station_, &Station::JobEnded, &station_, [this](int id) { records_.Close(id); });
        QObject::connect(&station_, &Station::Stopped, &station_, [] { QCoreApplication::quit(); });
        if (metrics_) {
            QObject::connect(&station_, &Station::Result, &station_,
                             [this](const StationResult& r) { metrics_->Given(r); });
            metrics_->SetReadings(RecordingReadings(
                recording, [this] { return static_cast<int>(station_.Core().Running().size()); }));
        }
    }
    ~StationRun() {
        if (metrics_) metrics_->SetReadings({}); // a page asked for later reads no station
    }

    ExitStatus Run(StopSignals& stopSignals) {
        QString error;
        if (!station_.Prepare(&error)) {
            sayer_.Fail(error);
            return ExitStatus::Usage; // the source named cannot be had here
        }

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
        // What it watches is said once it does; what it said while it began to follows.
        const bool started = station_.Start(&error);
        if (started) sayer_.Say(station_.Description(), NoticeLevel::Info);
        std::optional<LabelLines> labels;
        if (started && station_.Core().UnitBy() == UnitRule::Label)
            labels.emplace([this](const QString& label) {
                Say(QStringLiteral("label \"%1\" goes to the next device").arg(EscapedText(label)),
                    NoticeLevel::Info);
                station_.BindLabel(label);
            });
        starting_ = false;
        for (const auto& [text, level] : std::exchange(heldNotices_, {}))
            Say(text, level);
        if (!started) {
            sayer_.Fail(error);
            return ExitStatus::Failure;
        }
        changed();

        QObject::connect(&stopSignals, &StopSignals::Resized, &station_, [this] { live_.Redraw(); });
        QObject::connect(&stopSignals, &StopSignals::Stop, &station_, [this] {
            Say(QStringLiteral("stopping: nothing new starts, every port is closed"), NoticeLevel::Info);
            station_.Shutdown();
        });
        QCoreApplication::exec();
        redraw.stop();
        if (live_.On()) Draw();

        if (!unfinished_.isEmpty())
            sayer_.Say(QStringLiteral("left unfinished: ") + unfinished_.join(QStringLiteral(", ")),
                       NoticeLevel::Warning);
        const ExitStatus ended = unfinished_.isEmpty() ? ExitStatus::Ok : ExitStatus::Interrupted;
        return notRecorded_ ? Worse(ended, ExitStatus::UpdateNotRecorded) : ended;
    }

private:
    // The traffic of a job's session: into its record, and shown as --events and --verbose ask.
    SessionPool::TrafficObserver Observer(const StationJob& job) {
        if (metrics_) metrics_->Started(job);
        LogRecord* record = nullptr;
        if (!options_.recordDir.isEmpty()) {
            QString error;
            record = records_.OpenFor(job.id, job.Device(), &error);
            if (!record) Say(error + QStringLiteral("; its traffic is not recorded"), NoticeLevel::Warning);
        }
        return traffic_.ObserverOf(job.portNo, job.facts.path, record);
    }

    void Show(const StationResult& r) {
        if (r.report.result == DeviceResult::Interrupted) unfinished_.append(DeviceName(r.facts));
        if (r.report.result == DeviceResult::NotRecorded) notRecorded_ = true;
        if (options_.json) {
            console::OutBytes(JsonLine(StationJson(r, station_.Host(), station_.Name())));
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
    void Say(const QString& message, NoticeLevel level) {
        if (starting_) {
            heldNotices_.append({message, level});
            return;
        }
        live_.MakeWay([this, message, level] { sayer_.Say(message, level); });
    }

    void Draw() {
        if (!live_.On()) return;
        const QList<StationCore::Active> running = station_.Core().Running();
        QStringList lines = StationLiveLines(running, station_.NowMs(), !ScreenOfStdout().dumb);
        for (qsizetype i = 0; i < running.size(); ++i)
            if (const QString step = station_.Step(running[i].id); !step.isEmpty())
                lines[i] += QStringLiteral("  ") + step;
        lines.prepend(TallyLine(station_.Core().CurrentTally(), static_cast<int>(running.size()),
                                ScreenOfStdout().columns));
        live_.Draw(lines);
    }

    const CliOptions& options_;
    DeviceRecords& records_;
    StationMetrics* metrics_; // none: not served
    TrafficWatch traffic_;    // the sessions' observers use it until their threads have ended
    Station station_;
    LiveView live_;
    StationSayer sayer_;
    QStringList unfinished_;
    bool lossSaid_ = false;
    bool notRecorded_ = false; // a device was sent no update: its attempt could not be recorded
    bool starting_ = true;     // until the station watches, or could not
    QList<std::pair<QString, NoticeLevel>> heldNotices_; // said while starting
};

} // namespace

ExitStatus RunStationCommand(const CliOptions& options) {
    const bool updating = !options.dryRun;
    const StationSayer sayer;
    if (const QString missing = DeviceArrivalsMissing(); !missing.isEmpty()) {
        sayer.Fail(QStringLiteral("the station takes each device as it is plugged in, and %1").arg(missing));
        return ExitStatus::Failure;
    }
    if (updating && !options.yes && !console::CanAsk()) {
        sayer.Fail(
            QStringLiteral("an update asks for confirmation on a terminal, and there is none: add --yes"));
        return ExitStatus::Usage;
    }
    QString error;
    std::optional<Station::Setup> setup = SetupOf(options, &error);
    if (!setup) {
        sayer.Fail(error);
        return ExitStatus::Usage;
    }
    // --record DIR: the folder is made now; each device's file is opened as its session starts.
    DeviceRecords records;
    if (!options.recordDir.isEmpty()) {
        if (!records.Prepare(options.recordDir, &error)) {
            sayer.Fail(error);
            return ExitStatus::Failure;
        }
        records.SetFailureHandler([sayer](const QString& message) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [sayer, message] { sayer.Say(message, NoticeLevel::Warning); },
                Qt::QueuedConnection);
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
    const std::unique_ptr<RunRecording> recording = OpenRecording(options, &status);
    if (!recording) return status;
    if (recording->Log().Recording())
        setup->records = std::make_shared<StationStoreRecords>(recording->Log(), QStringLiteral("station"),
                                                               recording->Origin());
    setup->name = recording->Station();
    if (updating && !recording->Fault().isEmpty())
        sayer.Say(QStringLiteral("no device is sent an update while its attempt cannot be recorded: each "
                                 "ends not-recorded, nothing sent (--results none runs without records)"),
                  NoticeLevel::Warning);
    setup->settings.rerunCutOff = options.rerunCutOff;
    const std::unique_ptr<StopSignals> stopSignals = StopSignals::Install();
    if (!stopSignals) return ExitStatus::Failure;
    // --metrics: served from now until the station ends, on this thread's event loop.
    std::unique_ptr<StationMetrics> metrics;
    std::unique_ptr<MetricsServer> metricsServer;
    if (!options.metrics.isEmpty()) {
        const std::optional<MetricsAddress> address = ParseMetricsAddress(options.metrics, &error); // checked
        metrics = std::make_unique<StationMetrics>(recording->Station(), QStringLiteral("tessaro-update"),
                                                   QStringLiteral(TESSARO_UPDATE_VERSION));
        metricsServer = std::make_unique<MetricsServer>([m = metrics.get()] { return m->Page(); });
        if (!address || !metricsServer->Listen(*address, &error)) {
            sayer.Fail(error);
            return ExitStatus::Failure;
        }
        sayer.Say(QStringLiteral("metrics for Prometheus at http://%1/metrics").arg(metricsServer->Address()),
                  NoticeLevel::Info);
    }
    StationRun run(options, std::move(*setup), records, *recording, metrics.get());
    return FinishRecording(*recording, run.Run(*stopSignals));
}
