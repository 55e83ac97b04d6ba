// Makes the README's picture of a busy station: the window's own content on Qt's offscreen platform,
// with simulated devices plugged into a watched folder - some passed, one failed, some updating.
//   stationwindow_screenshot docs/images

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "EventLoop.h"
#include "RecordingDialogs.h"
#include "sim/TessaroSim.h"
#include "stationwindow/StationWindow.h"
#include "stationwindow/TileWidget.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QTemporaryDir folder, settings, state; // a store of its own: the picture starts a shift from nothing
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    RecordingDialogs dialogs; // the update's confirmation is answered OK

    const StationWindowOptions options =
        ParseStationWindowOptions({"tessaro-station", "--latest", "--ports-from", "dir:" + folder.path(),
                                   "--results", state.filePath("results.sqlite")});
    StationWindow window(options, {});
    window.resize(1280, 760);
    window.show();
    if (!window.StartStation()) {
        std::fprintf(stderr, "the station did not start: %s\n",
                     qPrintable(dialogs.Recorded().messages.join(u' ')));
        return 1;
    }
    int results = 0;
    QObject::connect(&window, &StationWindow::ResultShown, &window, [&](const StationResult&) { ++results; });

    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    const auto plug = [&](const QString& name, sim::SimOptions o) {
        o.linkPath = folder.filePath(name).toStdString();
        devices.push_back(std::make_unique<sim::TessaroSim>(std::move(o)));
        std::string error;
        if (!devices.back()->Start(&error)) std::fprintf(stderr, "simulated device: %s\n", error.c_str());
        RunFor(150);
    };
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2"})
        plug(QString::fromLatin1(name), {});
    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    plug(QStringLiteral("ttyUSB3"), refusing);
    if (!RunUntil([&] { return results >= 4; }, 60000)) {
        std::fprintf(stderr, "the devices did not finish in time\n");
        return 1;
    }
    // Two more, caught in the middle of their runs; the first with a label scanned for it.
    window.LabelBox()->setText(QStringLiteral("UNIT-0042"));
    window.BindLabel();
    plug(QStringLiteral("ttyUSB4"), {});
    plug(QStringLiteral("ttyUSB5"), {});
    RunFor(1200);
    QDir().mkpath(out);
    const QString file = QDir(out).filePath(QStringLiteral("station-window-busy.png"));
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    window.CloseWithoutAsking();
    RunUntil([&] { return !window.Locked(); }, 20000);
    return 0;
}
