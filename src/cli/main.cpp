// tessaro-update: lists the serial ports, reads the directory of Tessaro devices or updates them,
// many at once, with no window.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DeviceRecords.h"
#include "cli/Output.h"
#include "cli/PortBinding.h"
#include "cli/PortList.h"
#include "cli/StationCommand.h"
#include "cli/StationLoop.h"
#include "cli/StationOutput.h"
#include "cli/StationSessions.h"
#include "cli/TrafficOutput.h"
#include "cli/Updater.h"
#include "commx/CommWindow.h"
#include "platform/ports/PortMatch.h"
#include "platform/ports/PortTable.h"
#include "platform/ports/SystemPortSource.h"
#include "platform/process/CaughtSignals.h"
#ifdef TESSARO_UPDATE_WITH_SIMULATOR
#include "sim/TessaroSim.h"
#endif

namespace {

QString program;

void Error(const QString& message) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(message));
}

// The first failure to write standard output (errno), 0 while every write went through. The results
// are what a script reads: one that cannot be written is an error of its own, never a silent exit 0.
int outputError = 0;

void OutBytes(const QByteArray& bytes) {
    if (std::fputs(bytes.constData(), stdout) == EOF && outputError == 0) outputError = errno ? errno : EIO;
}

void Out(const QString& text) {
    OutBytes(text.toLocal8Bit());
}

// Flushes standard output now, so that a reader has each line as soon as it is written.
void FlushOut() {
    if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno ? errno : EIO;
}

// Flushes standard output; false (with the error said on standard error) when anything written to it
// was lost.
bool FinishOutput() {
    if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno ? errno : EIO;
    if (std::ferror(stdout) && outputError == 0) outputError = EIO;
    if (outputError == 0) return true;
    Error(QStringLiteral("cannot write the results to standard output: %1")
              .arg(QString::fromLocal8Bit(std::strerror(outputError))));
    return false;
}

// The exit status of a run whose output is complete, or kExitOutput when it is not.
int Finish(int exitCode) {
    return FinishOutput() ? exitCode : kExitOutput;
}

// Each device needs a few descriptors (its port, and for a simulated one its pseudo-terminal): allow
// as many as the system lets this process have.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What stops a run (SIGINT, SIGTERM) and what redraws its live view (SIGWINCH), handed to the event
// loop. Null, with the reason said, when they cannot be caught.
std::unique_ptr<CaughtSignals> CatchStopAndResize() {
    QString error;
    auto caught = CaughtSignals::Install({SIGINT, SIGTERM, SIGWINCH}, CaughtSignals::Repeat::Catch, &error);
    if (!caught) Error(QStringLiteral("cannot watch for Ctrl-C: ") + error);
    return caught;
}

// The terminal on standard output, as the live view needs it: its size now, and whether it is one
// that takes no cursor movement.
LiveScreen ScreenOfStdout() {
    LiveScreen screen;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        screen.columns = size.ws_col;
        screen.rows = size.ws_row;
    }
    const char* term = std::getenv("TERM");
    screen.dumb = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
    return screen;
}

// What a path names, whatever name it is given by: the device number of a device file, else the
// file itself (links followed). Empty when the path names nothing.
QString DeviceKey(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return QStringLiteral("device %1:%2").arg(major(status.st_rdev)).arg(minor(status.st_rdev));
    return QStringLiteral("file %1:%2").arg(status.st_dev).arg(status.st_ino);
}

// Asks once on the terminal; only "y" or "yes" goes on.
bool Confirm(const QString& question) {
    std::fprintf(stderr, "%s\nType yes to go on: ", qPrintable(question));
    std::fflush(stderr);
    char answer[64] = {};
    if (!std::fgets(answer, sizeof answer, stdin)) return false;
    const QString a = QString::fromLocal8Bit(answer).trimmed().toLower();
    return a == u"y" || a == u"yes";
}

// No port events: a device being verified is looked for on the port it was updated on only.
class NoDeviceEvents : public DeviceEventSource {
public:
    bool Start(Sink, QString*) override { return true; }
    QList<DeviceEvent> Present() const override { return {}; }
    QString Description() const override { return QStringLiteral("no port events"); }
};

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    program = QFileInfo(arguments.value(0)).fileName();
    const CliOptions options = ParseCliOptions(arguments);
    if (!options.error.isEmpty()) {
        Error(options.error);
        return kExitUsage;
    }
    if (options.help) {
        Out(CliUsage(program));
        return Finish(kExitOk);
    }
    if (options.version) {
        Out(QStringLiteral("%1 %2\n").arg(program, QStringLiteral(TESSARO_UPDATE_VERSION)));
        return Finish(kExitOk);
    }
#ifndef TESSARO_UPDATE_WITH_SIMULATOR
    if (options.simulate > 0) {
        Error(QStringLiteral("this build has no simulated device"));
        return kExitUsage;
    }
#endif
    const bool station = options.command == CliOptions::Station;
    const bool updating = options.command == CliOptions::Update || (station && !options.dryRun);
    if (updating && !options.yes && !(::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO))) {
        Error(QStringLiteral("an update asks for confirmation on a terminal, and there is none: add --yes"));
        return kExitUsage;
    }

    // PORT "-": the ports come one per line on standard input, read to its end before anything else.
    QStringList portArguments = options.ports;
    if (options.portsFromInput) {
        QByteArray input;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
            input.append(buffer, static_cast<qsizetype>(n));
        if (std::ferror(stdin)) {
            Error(QStringLiteral("cannot read the ports from standard input"));
            return kExitFailure;
        }
        QString error;
        portArguments = ExpandPortArguments(options.ports, input, &error);
        if (!error.isEmpty()) {
            Error(error);
            return kExitUsage;
        }
        if (portArguments.isEmpty() && options.simulate == 0 && options.match.isEmpty()) {
            Error(QStringLiteral("no PORT came on standard input"));
            return kExitFailure;
        }
    }

    RaiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    commx::SetSerialHandlerExceptionReporter([](const char* message) { Error(QString::fromUtf8(message)); });

    SessionRequest request;
    request.kind = updating ? SessionRequest::Update : SessionRequest::Dir;
    request.pickupAll = options.all;
    request.latest = options.latest;
    request.fileName = options.file;

    if (station) {
        const QString name = options.latest ? QStringLiteral("the latest listed file") : options.file;
        if (updating && !options.yes &&
            !Confirm(QStringLiteral("Update every matching device plugged in to ") + EscapedText(name) +
                     QStringLiteral(" .   DO NOT POWER OFF while update!"))) {
            Error(QStringLiteral("not confirmed: nothing was sent"));
            return kExitFailure;
        }
        const auto caught = CatchStopAndResize();
        if (!caught) return kExitFailure;
        StationOptions so;
        so.match = options.match;
        so.existing = options.existing;
        so.request = request;
        so.json = options.json;
        so.verify = options.verify;
        so.verifyTimeoutMs = options.verifyTimeoutMs;
        so.forgetAfterMs = options.forgetAfterMs;
        ParseDeviceEventChoice(options.portsFrom, &so.portsFrom);
        PortBinding stationPorts;
        return RunStation(so, stationPorts, *caught, Error, ScreenOfStdout);
    }

    // The port list, as the window's search builds it, then the simulated devices behind it.
    PortBinding ports;
    const std::unique_ptr<PortSource> source = CreateSystemPortSource(options.portEntries);
    const PortListing listing = source->List();
    QList<PortValue> values = listing.values;
    QList<PortIdentity> identities;
    for (const PortValue& v : values)
        identities.append(source->Identify(v));
    for (const PortValue& v : values)
        if (const auto n = PortNumberFromName(v.data)) ports.Add(*n, v.name);

    // --match: the listed ports the rules take.
    std::optional<PortMatcher> matcher;
    if (!options.match.isEmpty()) {
        QString error;
        matcher = PortMatcher::Parse(options.match, &error);
        if (!matcher) {
            Error(error);
            return kExitUsage;
        }
    }
    QStringList matched;
    if (matcher)
        for (const PortValue& v : values)
            if (matcher->Matches(ReadPortFacts(v.name))) matched.append(v.name);

    QList<UpdateTarget> targets;
#ifdef TESSARO_UPDATE_WITH_SIMULATOR
    std::vector<std::unique_ptr<sim::TessaroSim>> simulated;
    if (const int free = kLastPortNumber - static_cast<int>(ports.Numbers().size());
        options.simulate > free) {
        Error(QStringLiteral("--simulate %1: only %2 of the port numbers COM1 to COM%3 are free, the ports "
                             "found or given take the rest")
                  .arg(options.simulate)
                  .arg(std::max(free, 0))
                  .arg(kLastPortNumber));
        return kExitUsage;
    }
    for (int i = 0; i < options.simulate; ++i) {
        const auto number = ports.FreeNumber();
        if (!number) {
            Error(QStringLiteral("no free port number (COM1 to COM255) is left for a simulated device"));
            return kExitFailure;
        }
        auto device = std::make_unique<sim::TessaroSim>();
        std::string error;
        if (!device->Start(&error)) {
            Error(QStringLiteral("cannot start a simulated device: %1").arg(QString::fromStdString(error)));
            return kExitFailure;
        }
        const QString path = QString::fromStdString(device->SlavePath());
        ports.Add(*number, path);
        values.append({path, PortName(*number)});
        identities.append(PortIdentity{});
        simulated.push_back(std::move(device));
    }
#endif

    if (options.command == CliOptions::Ports) {
        if (values.isEmpty()) {
            Error(listing.status == PortListing::KeyNotOpened
                      ? QStringLiteral("Failed in opening SERIALCOMM key!")
                      : QStringLiteral("Can not find COM port!"));
            return kExitFailure;
        }
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (matcher && !matched.contains(values[i].name)) continue;
            if (options.json)
                OutBytes(JsonLine(PortJson(values[i], identities[i])));
            else
                Out(PortLine(values[i], identities[i]) + u'\n');
        }
        return Finish(kExitOk);
    }

    // The devices: the PORT arguments in order, then the simulated ones.
    const auto identityOf = [&](const QString& path) {
        for (qsizetype i = 0; i < values.size(); ++i)
            if (values[i].name == path) return identities[i];
        return PortIdentity{};
    };
    QList<int> chosen;
    QStringList deviceKeys; // of each target, in order
    QStringList given = portArguments;
    for (const QString& path : matched)
        if (!given.contains(path) && !given.contains(PortName(ports.NumberOf(path).value_or(0))))
            given.append(path);
    if (matcher && given.isEmpty() && options.simulate == 0) {
        Error(QStringLiteral("no port matches %1").arg(EscapedText(matcher->Describe())));
        return kExitFailure;
    }
    for (const QString& port : given) {
        int number = 0;
        if (const auto n = PortNumberFromName(port)) {
            number = *n; // a number the list does not have fails to open, as in the window
        } else if (const auto listed = ports.NumberOf(port)) {
            number = *listed;
        } else if (port.startsWith(u'/')) {
            const auto free = ports.FreeNumber();
            if (!free) {
                Error(QStringLiteral("no free port number is left for %1").arg(EscapedText(port)));
                return kExitFailure;
            }
            number = *free;
            ports.Add(number, port);
        } else {
            Error(QStringLiteral("\"%1\" is neither COM<n> nor a device path").arg(EscapedText(port)));
            return kExitUsage;
        }
        if (chosen.contains(number)) {
            Error(QStringLiteral("%1 is given twice").arg(PortName(number)));
            return kExitUsage;
        }
        chosen.append(number);
        const QString path = ports.PathOf(number).value_or(QString());
        // Two names of one device (a link, two entries with one path) would run two sessions on it.
        const QString device = DeviceKey(path);
        if (const qsizetype twice = device.isEmpty() ? -1 : deviceKeys.indexOf(device); twice >= 0) {
            Error(QStringLiteral("%1 (%2) and %3 (%4) are one device, given twice")
                      .arg(PortName(targets[twice].portNo), EscapedText(targets[twice].path),
                           PortName(number), EscapedText(path)));
            return kExitUsage;
        }
        deviceKeys.append(device);
        targets.append({number, path, identityOf(path)});
    }
#ifdef TESSARO_UPDATE_WITH_SIMULATOR
    for (const auto& device : simulated) {
        const QString path = QString::fromStdString(device->SlavePath());
        const int number = ports.NumberOf(path).value_or(0);
        if (!chosen.contains(number)) targets.append({number, path, {}});
    }
#endif

    // --record DIR: every device's file is opened before anything is sent.
    DeviceRecords records;
    if (!options.recordDir.isEmpty()) {
        QList<DeviceRecords::Device> devices;
        for (const UpdateTarget& t : targets)
            devices.append({t.portNo, t.path, t.identity});
        QString error;
        if (!records.Open(options.recordDir, devices, &error)) {
            Error(error);
            return kExitFailure;
        }
        // A file that stops taking lines is said once, on standard error, from the main thread.
        records.SetFailureHandler([&app](const QString& message) {
            QMetaObject::invokeMethod(
                &app, [message] { Error(message); }, Qt::QueuedConnection);
        });
    }

    if (updating && !options.yes) {
        QStringList names;
        for (const UpdateTarget& t : targets)
            names.append(PortName(t.portNo));
        const QString name = options.latest ? QStringLiteral("the latest listed file") : options.file;
        if (!Confirm(QStringLiteral("Update to ") + EscapedText(name) +
                     QStringLiteral(" .   DO NOT POWER OFF while update!\nDevices: ") + names.join(u' '))) {
            Error(QStringLiteral("not confirmed: nothing was sent"));
            return kExitFailure;
        }
    }

    const auto caught = CatchStopAndResize();
    if (!caught) return kExitFailure;
    // The traffic: written to the device's record on its own thread; events and --verbose lines
    // handed to this thread, in the order they happened on each device.
    const bool showTraffic = options.events || options.verbose;
    const auto showLine = [&](qsizetype device, const TrafficLine& line) {
        const UpdateTarget& t = targets[device];
        if (options.events) {
            if (const QJsonObject event = TrafficEvent(t.portNo, t.path, line); !event.isEmpty()) {
                OutBytes(JsonLine(event));
                FlushOut();
            }
        }
        if (options.verbose) std::fprintf(stderr, "%s\n", qPrintable(VerboseLine(t.portNo, line)));
    };
    Updater updater(targets, request);
    // --verify: the port events that tell where a device comes back, the sessions that read its
    // version again and the station's verification that decides; each verified device's outcome.
    std::unique_ptr<DeviceEventSource> events;
    std::unique_ptr<StationSessions> readers;
    std::unique_ptr<StationLoop> verifying;
    QMap<QString, StationResult> verified; // by the path the update ran on
    QSet<QString> awaited;                 // the paths of the devices being verified now
    // Each device's step, for the live view; a device being verified says so.
    const auto progress = [&] {
        QList<DeviceSession::Progress> list = updater.Progress();
        for (qsizetype i = 0; i < list.size() && i < targets.size(); ++i)
            if (awaited.contains(targets[i].path))
                list[i].step = QStringLiteral("accepted; waiting for it to answer again");
        return list;
    };
    bool interrupted = false;
    std::function<void()> draw;
    QObject::connect(caught.get(), &CaughtSignals::Caught, &app, [&](const QList<int>& signalNumbers) {
        const bool resized = signalNumbers.contains(SIGWINCH);
        const bool stop = signalNumbers.count(SIGWINCH) < signalNumbers.size();
        if (resized && draw) draw();
        if (!stop || interrupted) return;
        interrupted = true;
        std::fprintf(stderr, "\n%s: stopping: closing every port\n", qPrintable(program));
        updater.Stop();
        if (verifying) verifying->Shutdown();
    });

    // What goes where: the results on standard output, each device's as soon as it is finished
    // (with --quiet only at the end); --events adds a JSON line per command and answer there,
    // --verbose each line sent and received on standard error. The live view (a terminal, neither
    // --json, --quiet nor --verbose) shows the devices still running, redrawn in place to fit the
    // window as it is now, below the lines of those finished (a dumb terminal gets each running
    // device's line again when its step changes).
    const bool withFiles = !updating;
    const bool onTerminal = ::isatty(STDOUT_FILENO);
    const bool live = !options.json && !options.quiet && !options.verbose && onTerminal;
    QTimer redraw;
    QStringList shown;
    QList<bool> finished(targets.size(), false);
    // The view of the devices still running, with `above` (whole lines) written before it.
    const auto redrawView = [&](const QString& above) {
        const LiveScreen screen = ScreenOfStdout();
        const QList<DeviceSession::Progress> steps = progress();
        QList<UpdateTarget> runningTargets;
        QList<DeviceSession::Progress> running;
        for (qsizetype i = 0; i < targets.size() && i < steps.size(); ++i)
            if (!finished[i]) {
                runningTargets.append(targets[i]);
                running.append(steps[i]);
            }
        const LiveFrame frame =
            LiveRedraw(screen, LiveLines(runningTargets, running, !screen.dumb), shown, above);
        shown = frame.shown;
        Out(frame.text);
        FlushOut();
    };
    if (live) {
        draw = [&] { redrawView({}); };
        QObject::connect(&redraw, &QTimer::timeout, &app, draw);
        redraw.start(200);
    }
    // A device's line, as soon as it is finished (with --verify: once it was verified).
    const auto showResult = [&](qsizetype device, const DeviceReport& report, const StationResult& check) {
        // A dumb terminal's view is compared line by line: the finished device's line leaves it.
        const qsizetype runningIndex = std::count(finished.cbegin(), finished.cbegin() + device, false);
        finished[device] = true;
        if (live && ScreenOfStdout().dumb && runningIndex < shown.size()) shown.removeAt(runningIndex);
        if (options.quiet) return;
        if (options.json) {
            QJsonObject o = ReportJson(report);
            AddVerifyJson(o, check);
            OutBytes(JsonLine(o));
        } else if (live) {
            redrawView(PlainLine(report, withFiles, VerifyText(check)) + u'\n');
            return;
        } else {
            Out(PlainLine(report, withFiles, VerifyText(check)) + u'\n');
        }
        FlushOut();
    };
    QObject::connect(&updater, &Updater::DeviceFinished, &app, [&](qsizetype device) {
        const DeviceReport report = updater.ReportOf(device);
        if (verifying && report.result == DeviceResult::Accepted && !interrupted) {
            awaited.insert(report.path);
            verifying->Verify(ReadPortFacts(report.path), report);
            return;
        }
        showResult(device, report, {});
    });
    // --verify: each device that accepted the update is verified as the station does it, while the
    // others still run: its version is read again once it answers (on its port, or where its identity
    // comes back), "not-back" when it does not within the time limit.
    const auto allDone = [&] {
        if (updater.Done() && (!verifying || verifying->Core().Idle())) app.quit();
    };
    if (options.verify) {
        QString sourceError;
        events = CreateDeviceEventSource(DeviceEventChoice{}, &sourceError);
        if (!events) {
            Error(QStringLiteral("%1; --verify waits for each device on its own port only").arg(sourceError));
            events = std::make_unique<NoDeviceEvents>();
        }
        StationSettings settings;
        settings.verify = true;
        settings.takeNew = false;
        settings.remember = false;
        settings.verifyTimeoutMs = options.verifyTimeoutMs;
        readers =
            std::make_unique<StationSessions>(ports, SessionRequest{}, [&](int id, const DeviceReport& r) {
                verifying->SessionFinished(id, r);
            });
        const auto onVerified = [&](const StationResult& r) {
            verified.insert(r.report.path, r);
            awaited.remove(r.report.path);
            for (qsizetype i = 0; i < targets.size(); ++i)
                if (targets[i].path == r.report.path) showResult(i, r.report, r);
        };
        const auto makeLoop = [&] {
            verifying = std::make_unique<StationLoop>(
                *events, settings, *readers,
                [](const DeviceEvent& e) { return ReadPortFacts(e.path, e.sysName); }, onVerified);
        };
        makeLoop();
        if (QString startError; !verifying->Start(false, &startError)) {
            Error(QStringLiteral("%1; --verify waits for each device on its own port only").arg(startError));
            verifying.reset();
            events = std::make_unique<NoDeviceEvents>();
            makeLoop();
            verifying->Start(false, &startError);
        }
        QObject::connect(verifying.get(), &StationLoop::Changed, &app, allDone, Qt::QueuedConnection);
    }
    if (showTraffic || !options.recordDir.isEmpty())
        updater.ObserveTraffic(
            [&records, &app, &showLine, showTraffic](qsizetype device, const TrafficLine& line) {
                if (LogRecord* record = records.Record(device))
                    record->Write(line.kind == TrafficLine::Kind::Sent ? LogRecord::Direction::Sent
                                                                       : LogRecord::Direction::Received,
                                  line.text);
                if (showTraffic)
                    QMetaObject::invokeMethod(
                        &app, [&showLine, device, line] { showLine(device, line); }, Qt::QueuedConnection);
            });
    QObject::connect(&updater, &Updater::AllFinished, &app, allDone, Qt::QueuedConnection);
    QTimer::singleShot(0, &app, [&] { updater.Start(); });
    app.exec();
    redraw.stop();

    QList<DeviceReport> reports = updater.Reports();
    QList<StationResult> checks; // the verification of each report, NotAsked when none
    for (DeviceReport& r : reports) {
        StationResult check;
        if (const auto v = verified.constFind(r.path); v != verified.cend()) {
            check = *v;
            const PortIdentity identity = r.identity;
            r = check.report;
            r.identity = identity;
        }
        checks.append(check);
    }
    int exitCode = kExitOk;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        exitCode = std::max(exitCode, Severity(reports[i].result));
        // Stopped before it answered again: its verification is unfinished, as a stopped run is.
        if (checks[i].verify == StationResult::NotChecked)
            exitCode = std::max(exitCode, Severity(DeviceResult::Interrupted));
    }
    if (live) redrawView({}); // the view of no device left: the finished lines stay
    if (!options.json && onTerminal) {
        Out((options.quiet ? QString() : QStringLiteral("\n")) + SummaryTable(reports, withFiles));
    } else if (options.quiet) {
        for (qsizetype i = 0; i < reports.size(); ++i) {
            if (options.json) {
                QJsonObject o = ReportJson(reports[i]);
                AddVerifyJson(o, checks[i]);
                OutBytes(JsonLine(o));
            } else {
                Out(PlainLine(reports[i], withFiles, VerifyText(checks[i])) + u'\n');
            }
        }
    }
    if (interrupted) {
        QStringList unfinished;
        for (qsizetype i = 0; i < reports.size(); ++i)
            if (reports[i].result == DeviceResult::Interrupted ||
                checks[i].verify == StationResult::NotChecked)
                unfinished.append(PortName(reports[i].portNo) + QStringLiteral(" (") +
                                  EscapedText(reports[i].message) + u')');
        if (!unfinished.isEmpty())
            Error(QStringLiteral("left unfinished: ") + unfinished.join(QStringLiteral(", ")));
    }
    return Finish(exitCode);
}
