// Back-to-back Get DIR runs against the simulated device, with the real windows (offscreen)
// and real timers. Reports runs completed, reply lines lost (the device's transcript against
// the log), descriptors and threads at start and end, and peak memory.
//
//   soak [runs]        (default 200; about 5 s a run)

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>

#include "EventLoop.h"
#include "FixedPortSource.h"
#include "ProcessStats.h"
#include "app/UnitMain.h"
#include "app/UnitTerminal.h"
#include "app/WindowAids.h"
#include "platform/ports/PortSource.h"
#include "platform/ports/PortTable.h"
#include "platform/serial/SerialDevice.h"
#include "sim/TessaroSim.h"

// Starts one simulated device and opens the main and terminal windows on its port, then clicks the
// Get DIR button once per run. Each run clears the device's transcript and notes the log's length,
// waits for the command list to empty and the port to close, then looks for the transcript's
// replies in the log lines added since. Totals are carried across runs, and the exit status
// depends on them.
int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;

    sim::TessaroSim device;
    if (!device.Start()) return 1;
    FixedPortSource ports(QString::fromStdString(device.SlavePath()));
    PortTable portTable;
    auto main = std::make_unique<TFormMain>(ports, portTable);
    auto terminal = std::make_unique<TFormTerminal>(main.get());
    RunFor(1200); // the start-up tick

    // Taken with both windows built and the start-up tick over, so that growth seen at the end
    // comes from the runs.
    const int fdsStart = CountEntries("/proc/self/fd");
    const int threadsStart = CountEntries("/proc/self/task");
    const long rssStart = StatusKb("VmRSS:");
    int completed = 0, listed = 0;
    long lost = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
        device.ClearTranscript();
        const int linesBefore = terminal->RichEdit1->LinesCount();
        main->DirButton->Click();
        // A run still busy after 15 s gives false here and cannot count as completed, though its
        // replies are still compared.
        const bool ended =
            RunUntil([&] { return main->CommandList->isEmpty() && !main->CommX1->IsOpen(); }, 15000);
        // Every reply line the device sent must stand in the log, in order.
        const auto sent = device.TranscriptSoFar().SentTexts(sim::SentKind::Reply);
        int found = 0;
        int line = linesBefore;
        for (const auto& text : sent) {
            const QString want = QString::fromStdString(text) + LogMarker();
            // The search only moves forward, which checks the order. A missing reply takes it to
            // the end of the log: with A, B, C sent and B absent, only A is found and two count as
            // lost.
            while (line < terminal->RichEdit1->LinesCount() && terminal->RichEdit1->Line(line) != want)
                ++line;
            if (line < terminal->RichEdit1->LinesCount()) {
                ++found;
                ++line;
            }
        }
        lost += static_cast<long>(sent.size()) - found;
        if (ended && main->Step2Label->FontColor() == clGreen) ++completed;
        listed += main->UpdateFileComboBox->Items.Count();
        if ((run + 1) % 20 == 0)
            std::fprintf(stderr, "  %d runs, %d complete, %ld lines lost\n", run + 1, completed, lost);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Gives threads that are still ending up to 2 s to go, so they don't appear in the end figure.
    RunUntil([&] { return CountEntries("/proc/self/task") <= threadsStart; }, 2000);

    std::printf("runs %d, completed %d (%.1f s a run), update files listed %d\n", runs, completed,
                seconds / runs, listed);
    std::printf("reply lines lost %ld\n", lost);
    std::printf("descriptors %d at start, %d at end; threads %d at start, %d at end\n", fdsStart,
                CountEntries("/proc/self/fd"), threadsStart, CountEntries("/proc/self/task"));
    std::printf("memory: resident %ld MB at start, %ld MB at end, peak %ld MB; log lines %d\n",
                rssStart / 1024, StatusKb("VmRSS:") / 1024, StatusKb("VmHWM:") / 1024,
                terminal->RichEdit1->LinesCount());
    terminal.reset();
    main.reset();
    // Descriptors, threads and memory are only printed; they don't affect the exit status.
    return completed == runs && lost == 0 ? 0 : 1;
}
