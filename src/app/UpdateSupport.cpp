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
#include "platform/component/Diagnostics.h"
#include "platform/ports/PortTable.h"
#include "platform/ports/SystemPortSource.h"
#include "platform/process/CaughtSignals.h"
#include "platform/process/ProgramName.h"
#include "platform/text/EscapedText.h"
#include "platform/text/LogRecord.h"
#ifdef UPDATESUPPORT_WITH_SIMULATOR
#include "sim/TessaroSim.h"
#endif
#include "app/vcl/Guard.h"

int main(int argc, char** argv) {
    // Options first: a wrong one or --help needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString program = ProgramName(arguments.value(0));
    CommandLine options = ParseCommandLine(arguments);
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

    // What the serial layer has to say goes to standard error, one line each.
    diagnostics::SetSink([](const DiagnosticNote& note) { std::fprintf(stderr, "%s\n", note.text.c_str()); });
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
    // A second one of the same signal ends the program at once.
    int stoppedBy = 0;
    QString signalError;
    const auto endRequests =
        CaughtSignals::Install(EndRequestSignals(), CaughtSignals::Repeat::DefaultAfterFirst, &signalError);
    if (!endRequests) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(signalError));
        return 1;
    }
    QObject::connect(endRequests.get(), &CaughtSignals::Caught, &app, [&](const QList<int>& caught) {
        if (stoppedBy != 0) return;
        stoppedBy = caught.first();
        std::fprintf(stderr, "%s: %s: closing the port and ending\n", qPrintable(program),
                     qPrintable(SignalName(stoppedBy)));
        mainWindow->close();
    });
    const int result = app.exec();

    // The terminal goes first, then the main window, whose serial component closes the port.
    terminal.reset();
    mainWindow.reset();
    return stoppedBy != 0 ? 128 + stoppedBy : result;
}
