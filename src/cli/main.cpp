// tessaro-update: lists the serial ports, reads the directory of Tessaro devices or updates them,
// many at once, with no window; or runs unattended as a station.

#include <QCoreApplication>

#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/DeviceCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/PortsCommand.h"
#include "cli/ProcessLimits.h"
#include "cli/StationCommand.h"
#include "commx/CommWindow.h"
#include "platform/process/ProgramName.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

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
    case CliOptions::None:
        break;
    }
    return ExitStatus::Usage;
}

} // namespace

int main(int argc, char** argv) {
    const QStringList arguments = Arguments(argc, argv);
    console::SetProgram(ProgramName(arguments.value(0)));

    const CliOptions options = ParseCliOptions(arguments);
    if (!options.error.isEmpty()) {
        console::Error(options.error);
        return Code(ExitStatus::Usage);
    }
    if (options.help) {
        console::Out(CliUsage(console::Program()));
        return Code(console::Finish(ExitStatus::Ok));
    }
    if (options.version) {
        console::Out(
            QStringLiteral("%1 %2\n").arg(console::Program(), QStringLiteral(TESSARO_UPDATE_VERSION)));
        return Code(console::Finish(ExitStatus::Ok));
    }

    RaiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    commx::SetSerialHandlerExceptionReporter(
        [](const char* message) { console::Error(QString::fromUtf8(message)); });

    return Code(console::Finish(RunCommand(options)));
}
