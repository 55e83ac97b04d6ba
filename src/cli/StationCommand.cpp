#include "cli/StationCommand.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "cli/Output.h"
#include "cli/PortBinding.h"
#include "cli/StationLoop.h"
#include "cli/StationOutput.h"
#include "cli/StationSessions.h"
#include "platform/process/CaughtSignals.h"
#include "platform/text/EscapedText.h"

std::optional<double> ParseDuration(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const double n = m.captured(1).toDouble();
    if (n <= 0) return std::nullopt;
    const QString unit = m.captured(2);
    const double factor = unit == u"m" ? 60 : unit == u"h" ? 3600 : unit == u"d" ? 86400 : 1;
    return n * factor * 1000;
}

namespace {

// Writes a whole text to standard output and flushes it; false when it could not be written.
bool Write(const QByteArray& bytes) {
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) ==
               static_cast<size_t>(bytes.size()) &&
           std::fflush(stdout) == 0;
}

// The live view at the bottom of a terminal: the tally and the devices in progress, redrawn in place
// as the update command's view is (cut to the terminal's width, never more lines than its rows).
// Finished devices' lines and messages are printed above it and stay.
class LiveView {
public:
    LiveView(bool on, std::function<LiveScreen()> screen) : on_(on), screen_(std::move(screen)) {}
    bool On() const { return on_; }

    void Print(const QString& line) {
        Clear();
        Write((line + u'\n').toLocal8Bit());
        Redraw();
    }
    void Update(const QStringList& lines) {
        lines_ = lines;
        Redraw();
    }
    // A message on standard error (the same terminal): the view makes way and comes back below it.
    void Say(const std::function<void(const QString&)>& error, const QString& message) {
        Clear();
        error(message);
        Redraw();
    }
    void Redraw() {
        if (!on_) return;
        const LiveFrame frame = LiveRedraw(screen_(), lines_, shown_);
        Write(frame.text.toLocal8Bit());
        shown_ = frame.shown;
    }

private:
    void Clear() {
        if (!on_ || shown_.isEmpty()) return;
        Write(LiveRedraw(screen_(), {}, shown_).text.toLocal8Bit());
        shown_.clear();
    }

    bool on_;
    std::function<LiveScreen()> screen_;
    QStringList lines_;
    QStringList shown_;
};

} // namespace

int RunStation(const StationOptions& options, PortBinding& ports, CaughtSignals& caught,
               const std::function<void(const QString&)>& error, const std::function<LiveScreen()>& screen) {
    StationSettings settings;
    QString matchError;
    settings.matcher = PortMatcher::Parse(options.match, &matchError);
    if (!settings.matcher) {
        error(matchError);
        return 2;
    }
    settings.remember = options.request.kind == SessionRequest::Update;
    settings.forgetAfterMs = options.forgetAfterMs;
    settings.verify = options.verify && options.request.kind == SessionRequest::Update;
    settings.verifyTimeoutMs = options.verifyTimeoutMs;

    QString sourceError;
    const std::unique_ptr<DeviceEventSource> source =
        CreateDeviceEventSource(options.portsFrom, &sourceError);
    if (!source) {
        error(sourceError);
        return kExitUsage; // the source named cannot be had here
    }

    const QString host = QSysInfo::machineHostName();
    LiveView live(!options.json && ::isatty(STDOUT_FILENO) && !screen().dumb, screen);
    bool writeFailed = false;
    int unfinished = 0;
    QStringList unfinishedNames;

    StationLoop* loopPtr = nullptr;
    StationSessions sessions(ports, options.request, [&](int id, const DeviceReport& report) {
        loopPtr->SessionFinished(id, report);
    });
    const auto onResult = [&](StationResult r) {
        if (r.report.portNo == 0)
            r.report.portNo = ports.NumberOf(r.facts.path).value_or(0); // not run this time
        if (r.report.result == DeviceResult::Interrupted) {
            ++unfinished;
            unfinishedNames.append(DeviceName(r.facts));
        }
        const bool ok = options.json ? Write(JsonLine(StationJson(r, host)))
                                     : (live.On() ? (live.Print(StationLine(r)), !std::ferror(stdout))
                                                  : Write((StationLine(r) + u'\n').toLocal8Bit()));
        if (!ok && !writeFailed) {
            writeFailed = true;
            live.Say(error, QStringLiteral("cannot write the results to standard output"));
        }
    };
    const auto onNotice = [&](const QString& notice) { live.Say(error, notice); };
    const QString sysfs = options.sysfsTtyRoot, dev = options.devRoot;
    StationLoop loop(
        *source, settings, sessions,
        [sysfs, dev](const DeviceEvent& e) { return ReadPortFacts(e.path, e.sysName, sysfs, dev); }, onResult,
        onNotice);
    loopPtr = &loop;

    // The live view follows the devices in progress; with none, nothing is redrawn (no work while idle).
    QTimer redraw;
    const auto drawLive = [&] {
        const QList<StationCore::Active> running = loop.Core().Running();
        QStringList lines = StationLiveLines(running, loop.NowMs());
        for (qsizetype i = 0; i < running.size(); ++i)
            if (const QString step = sessions.Step(running[i].id); !step.isEmpty())
                lines[i] += QStringLiteral("  ") + step;
        lines.prepend(TallyLine(loop.Core().CurrentTally(), static_cast<int>(running.size())));
        live.Update(lines);
        if (running.isEmpty()) redraw.stop();
    };
    if (live.On()) {
        redraw.setInterval(250);
        QObject::connect(&redraw, &QTimer::timeout, drawLive);
    }

    const QString remembered =
        !settings.remember ? QStringLiteral("only reading, every device is read each time it is plugged in")
        : options.forgetAfterMs
            ? QStringLiteral("an updated device is remembered for %1 s").arg(*options.forgetAfterMs / 1000)
            : QStringLiteral("an updated device is remembered while the station runs");
    error(QStringLiteral(
              "station on %1: watching %2 for ports matching %3; a device is known by its USB serial "
              "number, else its USB port, else its path; %4")
              .arg(EscapedText(host), source->Description(), EscapedText(settings.matcher->Describe()),
                   remembered));

    // Each event that changes what runs refreshes the view at once and keeps it ticking while devices run.
    QTimer kick;
    kick.setSingleShot(true);
    if (live.On()) {
        QObject::connect(&kick, &QTimer::timeout, [&] {
            drawLive();
            if (!loop.Core().Running().isEmpty() && !redraw.isActive()) redraw.start();
        });
    }
    const auto changed = [&] {
        if (live.On()) kick.start(0);
    };
    QObject::connect(&loop, &StationLoop::Changed, changed);
    source->SetNoticeSink(onNotice); // after the first line: the folder missing, gone or back; a fallback
    QString startError;
    if (!loop.Start(options.existing, &startError)) {
        error(startError);
        return 1;
    }
    changed();

    bool stopping = false;
    QObject::connect(&caught, &CaughtSignals::Caught, [&](const QList<int>& signalNumbers) {
        const bool resized = signalNumbers.contains(SIGWINCH);
        const bool stop = signalNumbers.count(SIGWINCH) < signalNumbers.size();
        if (resized) live.Redraw(); // the view follows the new size
        if (!stop || stopping) return;
        stopping = true;
        live.Say(error, QStringLiteral("stopping: nothing new starts, every port is closed"));
        loop.Shutdown();
    });
    QObject::connect(&loop, &StationLoop::Stopped, [&] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    redraw.stop();
    if (live.On()) drawLive();

    if (!unfinishedNames.isEmpty())
        error(QStringLiteral("left unfinished: ") + unfinishedNames.join(QStringLiteral(", ")));
    if (writeFailed) return kExitOutput;
    return unfinished > 0 ? 130 : 0;
}
