// Makes the README's screenshots: the two windows after a Get DIR against the simulated device, each
// grabbed as the window's own content (no screen around it). Usage: app_screenshots <folder>

#include <QApplication>
#include <QDir>
#include <cstdio>

#include "AppFixture.h"
#include "sim/TessaroSim.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: app_screenshots <folder>\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    sim::TessaroSim device;
    if (!device.Start()) return 1;

    AppWindows app;
    app.ports.listing = {PortListing::Ok,
                         {{"/dev/ttyS0", QStringLiteral("COM1")},
                          {QString::fromStdString(device.SlavePath()), QStringLiteral("COM2")}}};
    app.Create();
    app.main->show();
    app.terminal->show();
    app.main->DirButton->Click();
    if (!RunUntil([&] { return app.main->CommandList->isEmpty() && !app.main->CommX1->IsOpen(); }, 10000))
        return 1;
    app.main->UpdateFileComboBox->SetItemIndex(0);
    RunFor(200);

    const bool saved = app.main->grab().save(out.filePath("main-window-after-get-dir.png")) &&
                       app.terminal->grab().save(out.filePath("terminal-after-get-dir.png"));
    return saved ? 0 : 1;
}
