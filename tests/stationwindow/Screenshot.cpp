// Makes the README's pictures of a station at work: the window's own content on Qt's offscreen
// platform, with simulated devices plugged into a watched folder.
//   stationwindow_screenshot docs/images
// Each begins three hours into a shift whose records are in the store already (its yield and hours).
// station-window-busy.png: 1280 x 760, some passed, one failed, two updating, one of them labelled.
// station-window-seven-tiles.png: seven tiles in the window as it opens, filling a screen of
// 1920 x 1080 (the offscreen platform's, unless QT_QPA_PLATFORM chooses another platform).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "EventLoop.h"
#include "RecordingDialogs.h"
#include "results/ResultStore.h"
#include "sim/TessaroSim.h"
#include "stationwindow/StationWindow.h"
#include "stationwindow/TileWidget.h"

namespace {

// The three hours of the shift before now, as this station recorded them: labelled units, most passing
// at once, a few only at their retest, one never.
bool RecordEarlierHours(const QString& storePath) {
    QString error;
    std::unique_ptr<ResultStore> store = ResultStore::Open(storePath, &error);
    if (!store) {
        std::fprintf(stderr, "results store: %s\n", qPrintable(error));
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime begun = QDateTime(now.date(), QTime(now.time().hour(), 0)).addSecs(-3 * 3600);
    QSettings().setValue(QStringLiteral("shift/since"), begun);
    int unit = 0, seq = 0;
    const auto record = [&](int minutes, const QString& label, const QString& result) {
        ResultRecord r;
        r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.command = QStringLiteral("station");
        r.started = begun.addSecs(minutes * 60);
        r.ended = r.started.addSecs(7);
        r.host = QSysInfo::machineHostName();
        r.stationSeq = ++seq;
        r.path = QStringLiteral("/dev/ttyUSB%1").arg(minutes % 6);
        r.identity = QStringLiteral("path:") + r.path;
        r.identityRule = QStringLiteral("path");
        r.label = label;
        r.file = QStringLiteral("A000    .KRV");
        r.versionBefore = QStringLiteral("2.10");
        r.result = result;
        return store->Write(r, &error);
    };
    // Per hour: how many units, and which of them (by their place in the hour) fail first.
    const int units[] = {9, 12, 10};
    for (int hour = 0; hour < 3; ++hour)
        for (int i = 0; i < units[hour]; ++i) {
            const QString label = QStringLiteral("UNIT-%1").arg(++unit, 4, 10, QLatin1Char('0'));
            const int at = hour * 60 + i * 5;
            const bool failsFirst =
                (hour == 0 && i == 3) || (hour == 1 && (i == 2 || i == 7)) || (hour == 2 && i == 4);
            if (!record(at, label, failsFirst ? QStringLiteral("refused") : QStringLiteral("accepted")))
                break;
            // Re-plugged: passes, but for the last, which does not answer again.
            if (failsFirst &&
                !record(at + 3, label, hour == 2 ? QStringLiteral("no-answer") : QStringLiteral("accepted")))
                break;
        }
    if (!error.isEmpty()) std::fprintf(stderr, "results store: %s\n", qPrintable(error));
    return error.isEmpty();
}

// One picture: `finished` devices (the last of them refusing its update) run to their verdicts, then
// `running` more caught in the middle of their runs, the first of those with a label scanned for it.
bool Picture(const QString& file, std::optional<QSize> size, int finished, int running) {
    QTemporaryDir folder, settings, state; // a store of its own, with a shift of its own
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    RecordingDialogs dialogs; // the update's confirmation is answered OK
    if (!RecordEarlierHours(state.filePath("results.sqlite"))) return false;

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
