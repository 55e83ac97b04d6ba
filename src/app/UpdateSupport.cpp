// Start-up: the options, the application object, the main window, the hidden terminal window
// and the message loop.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/UnitMain.h"
#include "app/UnitTerminal.h"
#include "commx/CommWindow.h"
#include "platform/ports/PortTable.h"
#include "platform/ports/SystemPortSource.h"
#include "platform/text/EscapedText.h"
#include "platform/text/LogRecord.h"
#include "startup/ProgramStart.h"
#ifdef UPDATESUPPORT_WITH_SIMULATOR
#include "sim/TessaroSim.h"
#endif
#include "widgets/Guard.h"

int main(int argc, char** argv) {
    // Options first: a wrong one or --help needs no display.
    const ProgramArguments start = ReadProgramArguments(argc, argv);
    const QStringList& arguments = start.arguments;
    const QString& program = start.program;
    CommandLine options = ParseCommandLine(arguments);
    if (options.error.isEmpty()) options.error = CommandLinePortsFault(options.ports);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(options.error));
        return 2;
    }
    if (options.help || options.helpAll) {
        std::fputs(qPrintable(options.helpAll ? UsageTextAll(program) : UsageText(program)), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qPrintable(VersionText(program)), stdout);
        return 0;
    }

    // The record file is opened before anything else starts, so a wrong name costs nothing.
    LogRecord record;
    if (!options.record.isEmpty()) {
        QString reason;
        if (!record.Open(options.record, &reason)) {
            std::fprintf(stderr, "%s: cannot open the record file \"%s\": %s\n", qPrintable(program),
                         qPrintable(EscapedText(options.record)), qPrintable(reason));
            return 2;
        }
    }

#ifdef UPDATESUPPORT_WITH_SIMULATOR
    // The simulated device's port number is found before any window exists.
    std::optional<int> simulatorPort;
    if (options.simulate) {
        simulatorPort = FreeSystemPortNumber(options.ports);
        if (!simulatorPort) {
            std::fprintf(stderr,
                         "%s: no free port number (COM1 to COM255) is left for the simulated device\n",
                         qPrintable(program));
            return 2;
        }
    }
#endif

    QApplication app(argc, argv); // takes Qt's own options out of argv
#ifdef UPDATESUPPORT_WITH_SIMULATOR
    std::unique_ptr<sim::TessaroSim> simulator;
    if (options.simulate) {
        simulator = std::make_unique<sim::TessaroSim>();
        std::string error;
        if (!simulator->Start(&error)) {
            std::fprintf(stderr, "%s: cannot start the simulated device: %s\n", qPrintable(program),
                         error.c_str());
            return 1;
        }
        const int port = *simulatorPort;
        options.ports.append({port, QString::fromStdString(simulator->SlavePath())});
        std::fprintf(stderr, "%s: simulated Tessaro device on COM%d (%s)\n", qPrintable(program), port,
                     simulator->SlavePath().c_str());
    }
#else
    if (options.simulate) {
        std::fprintf(stderr, "%s: this build has no simulated device\n", qPrintable(program));
        return 2;
    }
#endif

    commx::SetSerialHandlerExceptionReporter(
        [](const char* message) { ShowHandlerExceptionBox(QString::fromUtf8(message)); });

    // The serial component opens a port number through the table of the last port search.
    const std::unique_ptr<PortSource> ports = CreateSystemPortSource(options.ports);
    PortTable portTable;
    auto mainWindow = std::make_unique<TFormMain>(*ports, portTable);
    auto terminal = std::make_unique<TFormTerminal>(mainWindow.get());
    if (record.IsOpen()) terminal->SetRecord(&record);
    mainWindow->show();
    if (options.terminal)
        QTimer::singleShot(0, terminal.get(), [&terminal] {
            terminal->show();
            terminal->OpenButton->Click();
        });

    // Stopped by a signal, the program ends as its close button ends it: the port closes (its
    // exclusive mark cleared) and the record is complete.
    const auto endRequests = EndRequests::Install(program, QStringLiteral("closing the port and ending"),
                                                  [&mainWindow] { mainWindow->close(); });
    if (!endRequests) return 1;
    const int result = app.exec();

    // The terminal goes first, then the main window, whose serial component closes the port.
    terminal.reset();
    mainWindow.reset();
    return endRequests->ExitCode(result);
}
