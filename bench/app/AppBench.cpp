// Speed of the receive path with the real windows (offscreen):
//   log      per-line cost (processor time) of a received-line entry with 1 k, 100 k and 1 M
//            lines in the log
//   receive  lines per second from the pty to the log, a writer thread sending short reply
//            lines as fast as the pty carries them, and the processor time per line of
//            everything but that writer
//   idle     processor time used in 10 s with the port open and nothing arriving
//   flood    a device that sends without pause for a while (default 60 s): how late a 10 ms timer
//            of the window's event loop fires, how long a click on a check box takes to be
//            handled, how many lines the log keeps, peak memory
//
//   app_bench [log|receive|idle|all] [receive-lines]
//   app_bench flood [seconds]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "FixedPortSource.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "app/UnitMain.h"
#include "app/UnitTerminal.h"
#include "commx/Pauses.h"
#include "platform/ports/PortSource.h"
#include "platform/ports/PortTable.h"
#include "platform/serial/SerialDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lets the event loop run for a while; it sleeps whenever nothing is to be done.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Windows {
    explicit Windows(const std::string& path) : ports(QString::fromStdString(path)) {
        main = std::make_unique<TFormMain>(ports, portTable);
        terminal = std::make_unique<TFormTerminal>(main.get());
        main->show();
        terminal->show();
    }
    ~Windows() {
        terminal.reset();
        main.reset();
    }
    FixedPortSource ports;
    PortTable portTable;
    std::unique_ptr<TFormMain> main;
    std::unique_ptr<TFormTerminal> terminal;
};

// Fills the log to `lines` received-line entries (written as the program writes them, many to
// an edit so that filling a million lines takes seconds), then times `samples` entries that
// each arrive on their own: the dearest case, one line per arrival event. Processor time of the
// process rather than wall time, so that a busy machine does not count against the log.
double MicrosPerEntryAt(TFormTerminal& t, int lines, int samples, bool passEach = false) {
    const QString row = QStringLiteral("SD DIR 1808D   .KRV 1048576");
    t.ClearButton->Click();
    for (int done = 0; done < lines;) {
        TRichEditLog::EditBlock batch(*t.RichEdit1);
        for (int i = 0; i < 10000 && done < lines; ++i, ++done)
            t.WriteMarkedEntry(row, clRed);
    }
    QCoreApplication::processEvents();
    const QByteArray line = row.toLatin1() + '\r';
    const auto start = ProcessCpuTime();
    for (int i = 0; i < samples; ++i) {
        for (char c : line)
            t.TerminalRx_1byte(static_cast<uint8_t>(c));
        if (passEach) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents(); // the repaint that follows
    return std::chrono::duration<double, std::micro>(ProcessCpuTime() - start).count() / samples;
}

void BenchLog() {
    PtyPair pty;
    Windows w(pty.SlavePath());
    std::printf(
        "log: processor time per received-line entry (decode, red entry with marker, scroll, hand-on)\n");
    double at1k = 0;
    for (int lines : {1000, 100000, 1000000}) {
        const double us = MicrosPerEntryAt(*w.terminal, lines, 5000);
        if (lines == 1000) at1k = us;
        std::printf("  %8d lines in the log: %7.1f us/line  (%.2f x the 1 k figure)\n", lines, us, us / at1k);
    }
    std::printf("  peak memory %ld MB; resident with 1 M lines written %ld MB\n", StatusKb("VmHWM:") / 1024,
                StatusKb("VmRSS:") / 1024);
    w.terminal->ClearButton->Click();
    QCoreApplication::processEvents();
    std::printf("  resident after Log Clear %ld MB\n", StatusKb("VmRSS:") / 1024);

    // Lines that each come in an event-loop pass of their own, as a device's status lines do:
    // each asks to scroll, and the pass repaints what changed.
    const double perPass = MicrosPerEntryAt(*w.terminal, 10000, 2000, true);
    std::printf("  one line per event-loop pass (entry, scroll, repaint): %7.1f us/line\n", perPass);
}

// The number a received line carries: its leading digits; -1 when it has none.
int LineNumber(const QString& line) {
    qsizetype digits = 0;
    while (digits < line.size() && line[digits].isDigit())
        ++digits;
    bool ok = false;
    const int n = QStringView(line).left(digits).toInt(&ok);
    return ok ? n : -1;
}

// Each received line carries its number in seven digits.
constexpr int kMaxReceiveLines = 9999999;

void BenchReceive(int total) {
    PtyPair pty;
    Windows w(pty.SlavePath());
    w.terminal->OpenButton->Click();
    if (!w.main->CommX1->IsOpen()) {
        std::fprintf(stderr, "port did not open\n");
        std::exit(1);
    }
    // Each line carries its number, 1 to `total`, in as many bytes as a "VR 2.10" reply: the log
    // keeps only its newest lines, so the last one it shows tells how many have come.
    constexpr size_t kLineBytes = 8;
    constexpr int kBurstLines = 512;
    // (The last line may still be partly written: the one before it counts too.)
    const auto received = [&] {
        const int count = w.terminal->RichEdit1->LinesCount();
        int newest = 0;
        for (int n = std::max(count - 2, 0); n < count; ++n)
            newest = std::max(newest, LineNumber(w.terminal->RichEdit1->Line(n)));
        return newest;
    };
    std::atomic<bool> stop{false}, writerDone{false};
    // The writer measures its own processor time, which is taken out of the process's.
    std::chrono::nanoseconds writerCpu{0};
    const auto cpuBefore = ProcessCpuTime();
    const auto start = Clock::now();
    std::thread writer([&] {
        const auto own = ThreadCpuTime();
        std::string burst;
        for (int sent = 0; sent < total && !stop;) {
            burst.clear();
            for (int i = 0; i < kBurstLines && sent < total; ++i) {
                char line[16];
                std::snprintf(line, sizeof line, "%07d\r", ++sent);
                burst += line;
            }
            pty.Write(burst);
        }
        writerCpu = ThreadCpuTime() - own;
        writerDone = true;
    });
    bool timedOut = false;
    while (received() < total) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (Clock::now() - start > std::chrono::seconds(120)) {
            timedOut = true;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpuAfter = ProcessCpuTime();
    const int got = received();
    stop = true;
    // A writer held by a full pty goes on once the window reads again.
    while (!writerDone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    writer.join();
    const double cpuMicros =
        std::chrono::duration<double, std::micro>(cpuAfter - cpuBefore - writerCpu).count();
    std::printf(
        "receive: %d lines of %zu bytes in %.2f s%s: %.0f lines/s (%.1f us/line); 115200 bit/s carries "
        "%.0f lines/s\n",
        got, kLineBytes, seconds, timedOut ? " (stopped after 120 s)" : "", got / seconds,
        seconds * 1e6 / std::max(got, 1), 115200.0 / 11 / kLineBytes);
    std::printf("  processor time %.1f us/line (the writer's own left out)\n", cpuMicros / std::max(got, 1));
    std::printf("  peak memory %ld MB; the log keeps %d lines\n", StatusKb("VmHWM:") / 1024,
                w.terminal->RichEdit1->LinesCount());
    w.terminal->CloseButton->Click();
}

void BenchIdle() {
    PtyPair pty;
    Windows w(pty.SlavePath());
    w.terminal->OpenButton->Click();
    Pump(1500); // start-up tick of the sequencer, first paint
    const auto before = CpuTime();
    Pump(10000);
    const auto used = CpuTime() - before;
    std::printf("idle: port open, nothing arriving: %.1f ms of processor time in 10 s\n",
                used.count() / 1000.0);
    w.terminal->CloseButton->Click();
}

// The value below which `share` of the samples lie.
double Quantile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1,
                            static_cast<size_t>(share * static_cast<double>(samples.size())))];
}

// A device floods the open port with directory lines for `seconds` while the window is used: a
// 10 ms timer measures how late the event loop runs, and a click on the "old files" check box
// every 250 ms (posted as a real press and release, queued behind the flood's events) how long
// the operator waits for the window to answer.
void BenchFlood(int seconds) {
    PtyPair pty;
    Windows w(pty.SlavePath());
    w.terminal->OpenButton->Click();
    if (!w.main->CommX1->IsOpen()) {
        std::fprintf(stderr, "port did not open\n");
        std::exit(1);
    }
    std::atomic<bool> stop{false}, writerDone{false};
    std::atomic<long long> bytesSent{0};
    std::thread writer([&] {
        std::string burst;
        for (int i = 0; i < 256; ++i)
            burst += "SD DIR 1808D   .KRV 1048576\r";
        while (!stop) {
            if (!pty.Write(burst)) break;
            bytesSent += static_cast<long long>(burst.size());
        }
        writerDone = true;
    });

    std::vector<double> timerLateMs, clickMs;
    QElapsedTimer clock;
    clock.start();
    double lastTick = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (lastTick > 0) timerLateMs.push_back(std::max(0.0, now - lastTick - 10));
        lastTick = now;
    });
    TCheckBox* box = w.main->DirOldCheckBox;
    double clickedAt = -1;
    QObject::connect(box, &QCheckBox::toggled, [&] {
        if (clickedAt >= 0) clickMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6 - clickedAt);
        clickedAt = -1;
    });
    QTimer click;
    click.setInterval(250);
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (clickedAt >= 0) return; // the last one is not handled yet
        const QPointF at(box->width() / 2.0, box->height() / 2.0);
        const QPointF global = box->mapToGlobal(at);
        clickedAt = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                         Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                         Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });
    tick.start();
    click.start();
    const auto cpuBefore = ProcessCpuTime();
    Pump(seconds * 1000);
    const auto cpuUsed = ProcessCpuTime() - cpuBefore;
    tick.stop();
    click.stop();
    stop = true;
    // A writer held by a full pty goes on once the window reads again.
    while (!writerDone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    writer.join();
    w.terminal->CloseButton->Click();
    std::printf("flood: %d s of directory lines without pause, %.1f MB sent (%.0f lines/s)\n", seconds,
                static_cast<double>(bytesSent) / 1e6, static_cast<double>(bytesSent) / 28.0 / seconds);
    std::printf("  10 ms timer: late by median %.1f ms, p99 %.1f ms, worst %.1f ms (%zu ticks)\n",
                Quantile(timerLateMs, 0.5), Quantile(timerLateMs, 0.99), Quantile(timerLateMs, 1.0),
                timerLateMs.size());
    std::printf("  a click handled after median %.1f ms, p99 %.1f ms, worst %.1f ms (%zu clicks)\n",
                Quantile(clickMs, 0.5), Quantile(clickMs, 0.99), Quantile(clickMs, 1.0), clickMs.size());
    std::printf("  the log keeps %d lines (at most %d); peak memory %ld MB; processor %.0f %% of one core\n",
                w.terminal->RichEdit1->LinesCount(), TRichEditLog::kMaxLines, StatusKb("VmHWM:") / 1024,
                100.0 * std::chrono::duration<double>(cpuUsed).count() / seconds);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "all";
    if (mode == "flood") {
        BenchFlood(argc > 2 ? std::max(1, std::atoi(argv[2])) : 60);
        return 0;
    }
    const int lines = argc > 2 ? std::atoi(argv[2]) : 200000;
    if (lines < 1 || lines > kMaxReceiveLines) {
        std::fprintf(stderr, "receive-lines: 1 to %d\n", kMaxReceiveLines);
        return 2;
    }
    if (mode == "log" || mode == "all") BenchLog();
    if (mode == "receive" || mode == "all") BenchReceive(lines);
    if (mode == "idle" || mode == "all") BenchIdle();
    return 0;
}
