// tessaro-station: the options, the application object, the station window and the message loop.

#include <QApplication>
#include <cstdio>

#include "startup/ProgramStart.h"
#include "stationwindow/SlotsFile.h"
#include "stationwindow/SlotsMemory.h"
#include "stationwindow/StationOptions.h"
#include "stationwindow/StationWindow.h"
#include "widgets/QtOptions.h"

#ifndef TESSARO_STATION_VERSION
#define TESSARO_STATION_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    // Options first: a wrong one or --help needs no display.
    const ProgramArguments start = ReadProgramArguments(argc, argv);
    const QStringList& arguments = start.arguments;
    const QString& program = start.program;
    const StationWindowOptions options = ParseStationWindowOptions(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(options.error));
        return 2;
    }
    if (options.help || options.helpAll) {
        std::fputs(qPrintable(StationWindowUsage(program) + (options.helpAll ? QtOptionsHelp() : QString())),
                   stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", qPrintable(program), TESSARO_STATION_VERSION);
        return 0;
    }
    // The slots file is read before anything starts, so a wrong one costs nothing.
    std::optional<QList<SlotName>> slotNames;
    if (!options.slotsFile.isEmpty()) {
        QString error;
        slotNames = ReadSlotsFile(options.slotsFile, &error);
        if (!slotNames) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(error));
            return 2;
        }
    }

    QApplication app(argc, argv); // takes Qt's own options out of argv
    QApplication::setOrganizationName(QStringLiteral("UpdateSupport"));
    QApplication::setApplicationName(QStringLiteral("tessaro-station"));
    if (slotNames)
        RememberSlots(*slotNames);
    else
        slotNames = RememberedSlots();

    // Stopped by a signal, the station ends as the window's close ends it: nothing new starts, every
    // device is stopped and its port closed, then the window closes.
    StationWindow* shown = nullptr;
    const auto endRequests = EndRequests::Install(program, QStringLiteral("stopping the station and closing"),
                                                  [&shown] { shown->CloseWithoutAsking(); });
    if (!endRequests) return 1;
    StationWindow window(options, *slotNames);
    shown = &window;
    if (!options.metrics.isEmpty()) {
        QString error;
        const std::optional<MetricsAddress> address = ParseMetricsAddress(options.metrics, &error); // checked
        if (!address || !window.ServeMetrics(*address, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(error));
            return 1;
        }
    }
    if (options.kiosk)
        window.showFullScreen();
    else
        window.show();
    const int result = app.exec();
    return endRequests->ExitCode(result);
}
