// tessaro-station: the options, the application object, the station window and the message loop.

#include <QApplication>
#include <QFileInfo>
#include <cstdio>

#include "app/CommandLine.h"
#include "platform/process/CaughtSignals.h"
#include "stationwindow/SlotsFile.h"
#include "stationwindow/SlotsMemory.h"
#include "stationwindow/StationOptions.h"
#include "stationwindow/StationWindow.h"

#ifndef TESSARO_STATION_VERSION
#define TESSARO_STATION_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    // Options first: a wrong one or --help needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString program = QFileInfo(arguments.value(0)).fileName();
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

    int stoppedBy = 0;
    QString signalError;
    const auto endRequests =
        CaughtSignals::Install(EndRequestSignals(), CaughtSignals::Repeat::DefaultAfterFirst, &signalError);
    if (!endRequests) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(signalError));
        return 1;
    }
    StationWindow window(options, *slotNames);
    if (!options.metrics.isEmpty()) {
        QString error;
        const std::optional<MetricsAddress> address = ParseMetricsAddress(options.metrics, &error); // checked
        if (!address || !window.ServeMetrics(*address, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(error));
            return 1;
        }
    }
    // Stopped by a signal, the station ends as the window's close ends it: nothing new starts, every
    // device is stopped and its port closed, then the window closes.
    QObject::connect(endRequests.get(), &CaughtSignals::Caught, &app, [&](const QList<int>& caught) {
        if (stoppedBy != 0) return;
        stoppedBy = caught.first();
        std::fprintf(stderr, "%s: %s: stopping the station and closing\n", qPrintable(program),
                     qPrintable(SignalName(stoppedBy)));
        window.CloseWithoutAsking();
    });
    if (options.kiosk)
        window.showFullScreen();
    else
        window.show();
    const int result = app.exec();
    return stoppedBy != 0 ? 128 + stoppedBy : result;
}
