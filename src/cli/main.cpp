// tessaro-update: lists the serial ports, reads the directory of Tessaro devices or updates them,
// many at once, with no window; or runs unattended as a station.

#include <QCoreApplication>

#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/DeviceCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/PortsCommand.h"
#include "cli/ProcessLimits.h"
#include "cli/ReportCommand.h"
#include "cli/StationCommand.h"
#include "commx/CommWindow.h"
#include "platform/ports/SystemPortSource.h"
#include "startup/ProgramStart.h"

namespace {

ExitStatus RunCommand(const CliOptions& options) {
    switch (options.command) {
    case CliOptions::Ports:
        return RunPortsCommand(options);
    case CliOptions::Dir:
    case CliOptions::Update:
        return RunDeviceCommand(options);
    case CliOptions::Station:
        return RunStationCommand(options);
    case CliOptions::History:
        return RunHistoryCommand(options);
    case CliOptions::Report:
        return RunReportCommand(options);
    // Without a command the switch falls out to the usage status below.
    case CliOptions::None:
        break;
    }
    return ExitStatus::Usage;
}

} // namespace

int main(int argc, char** argv) {
    const ProgramArguments start = ReadProgramArguments(argc, argv);
    // Both names refer into start, which lives until main returns.
    const QStringList& arguments = start.arguments;
    const QString& program = start.program;
    // Set before parsing, since the help and version texts read the name back through
    // console::Program().
    console::SetProgram(program);

    CliOptions options = ParseCliOptions(arguments);
    // The ports are checked only when parsing found no fault, so the parser's message is never
    // overwritten. Either fault ends the run before help or version is looked at.
    if (options.error.isEmpty()) options.error = CommandLinePortsFault(options.portEntries);
    if (!options.error.isEmpty()) {
        console::Error(options.error);
        return Code(ExitStatus::Usage);
    }
    if (options.help) {
        console::Out(CliUsage(console::Program(), options.command));
        return Code(console::Finish(ExitStatus::Ok));
    }
    if (options.version) {
        console::Out(
            QStringLiteral("%1 %2\n").arg(console::Program(), QStringLiteral(TESSARO_UPDATE_VERSION)));
        return Code(console::Finish(ExitStatus::Ok));
    }

    // With --json every line on standard error is JSON, Qt's and its drivers' messages too.
    console::SetJsonNotices(options.json);
    // Routing is in place before QCoreApplication is constructed, so messages from its
    // construction already take this way, in the form chosen above.
    console::RouteQtMessages();
    RaiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    // Installed before the command runs: until a reporter is set, exceptions from serial handlers
    // go to the diagnostics notes instead. The reporter is called on whichever thread reports the
    // exception.
    commx::SetSerialHandlerExceptionReporter(
        [](const char* message) { console::Error(QString::fromUtf8(message)); });

    // The command runs to its end first; Finish then takes its status, and what Finish returns
    // becomes the exit code. app is still alive during both.
    return Code(console::Finish(RunCommand(options)));
}
