// Makes the README's pictures of a station at work: the window's own content on Qt's offscreen
// platform, with simulated devices plugged into a watched folder.
//   stationwindow_screenshot docs/images
// station-window-busy.png: 1280 x 760, some passed, one failed, two updating, one of them labelled.
// station-window-seven-tiles.png: seven tiles in the window as it opens, filling a screen of
// 1920 x 1080 (the offscreen platform's, unless QT_QPA_PLATFORM chooses another platform).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "EventLoop.h"
#include "RecordingDialogs.h"
#include "sim/TessaroSim.h"
#include "stationwindow/StationWindow.h"
#include "stationwindow/TileWidget.h"

namespace {

// One picture: `finished` devices (the last of them refusing its update) run to their verdicts, then
// `running` more caught in the middle of their runs, the first of those with a label scanned for it.
bool Picture(const QString& file, std::optional<QSize> size, int finished, int running) {
    QTemporaryDir folder, settings, state; // a store of its own: the picture starts a shift from nothing
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    RecordingDialogs dialogs; // the update's confirmation is answered OK

    const StationWindowOptions options =
        ParseStationWindowOptions({"tessaro-station", "--latest", "--ports-from", "dir:" + folder.path(),
                                   "--results", state.filePath("results.sqlite")});
    StationWindow window(options, {});
    if (size) {
        window.setWindowState(Qt::WindowNoState);
        window.resize(*size);
    }
    window.show();
    if (!window.StartStation()) {
        std::fprintf(stderr, "the station did not start: %s\n",
                     qPrintable(dialogs.Recorded().messages.join(u' ')));
        return false;
    }
    int results = 0;
    QObject::connect(&window, &StationWindow::ResultShown, &window, [&](const StationResult&) { ++results; });

    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    const auto plug = [&](sim::SimOptions o) {
        o.linkPath = folder.filePath(QStringLiteral("ttyUSB%1").arg(devices.size())).toStdString();
        devices.push_back(std::make_unique<sim::TessaroSim>(std::move(o)));
        std::string error;
        if (!devices.back()->Start(&error)) std::fprintf(stderr, "simulated device: %s\n", error.c_str());
        RunFor(150);
    };
    for (int i = 0; i + 1 < finished; ++i)
        plug({});
    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    plug(refusing);
    if (!RunUntil([&] { return results >= finished; }, 60000)) {
        std::fprintf(stderr, "the devices did not finish in time\n");
        return false;
    }
    window.LabelBox()->setText(QStringLiteral("UNIT-0042"));
    window.BindLabel();
    for (int i = 0; i < running; ++i)
        plug({});
    RunFor(1200);
    const bool saved = window.grab().save(file);
    if (saved)
        std::printf("%s (%dx%d)\n", qPrintable(file), window.width(), window.height());
    else
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    window.CloseWithoutAsking();
    RunUntil([&] { return !window.Locked(); }, 20000);
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir screens;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // A screen as a line's PC has one, rather than the platform's own 800 x 800.
        QFile config(screens.filePath(QStringLiteral("screens.json")));
        if (!config.open(QIODevice::WriteOnly) ||
            config.write(R"({"screens": [{"name": "line", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
            return 1;
        config.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const bool busy =
        Picture(QDir(out).filePath(QStringLiteral("station-window-busy.png")), QSize(1280, 760), 4, 2);
    const bool seven =
        Picture(QDir(out).filePath(QStringLiteral("station-window-seven-tiles.png")), std::nullopt, 5, 2);
    return busy && seven ? 0 : 1;
}
