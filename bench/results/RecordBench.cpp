// What recording costs: each result written to the local SQLite store (committed to disk before its
// line is printed), the same rows forwarded to a PostgreSQL server over the loopback (a throwaway
// server this program starts, syncing each commit), and 32 simulated devices updated at once by
// tessaro-update with recording against without, in the same run.
//
//   record_bench [rows] [rounds]      (default: 300 rows, 3 rounds of the 32 devices)

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "PgCluster.h"
#include "results/FleetLink.h"
#include "results/ResultLog.h"
#include "results/ResultStore.h"

// Times result recording in three stages and prints each as Markdown table rows. The first stage
// times writes, updates and lookups on a local SQLite store, and the second times forwarding rows
// from a separate spool store to a PostgreSQL server. The third spawns the updater program once
// per recording choice in each round and takes wall time, CPU time and exit code from the finished
// process. Row supplies the numbered records for the first two stages, and SpreadOf and Print
// reduce their timings to one line each. The server object outlives its own stage because the
// third stage passes its address and password file to the children.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Spread {
    double median = 0, p95 = 0, worst = 0, mean = 0;
};

// Takes its own copy of the samples, so sorting leaves the caller's order alone. With 300 samples
// the median is index 150, the upper of the two middle values, and p95 is index 285, the 286th
// smallest. An empty set gives zeros.
Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    s.worst = v.back();
    double sum = 0;
    for (double x : v)
        sum += x;
    s.mean = sum / static_cast<double>(v.size());
    return s;
}

void Print(const char* what, const Spread& s) {
    std::printf("| %s | %.2f ms | %.2f ms | %.2f ms | %.2f ms |\n", what, s.mean, s.median, s.p95, s.worst);
}

// Everything that tells rows apart comes from i: Row(7) has the identity
// serial:0403:6001:FT000007. The uid also carries the process id, so equal numbers from two
// concurrent runs still differ. Port and path repeat, every 8 and 32 rows.
ResultRecord Row(int i) {
    ResultRecord r;
    r.uid = QStringLiteral("bench-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
    r.command = QStringLiteral("station");
    r.started = QDateTime::currentDateTime();
    r.ended = r.started.addMSecs(6400);
    r.host = QStringLiteral("bench");
    r.stationSeq = i;
    r.identity = QStringLiteral("serial:0403:6001:FT%1").arg(i, 6, 10, QChar(u'0'));
    r.identityRule = QStringLiteral("serial number");
    r.usbSerial = QStringLiteral("FT%1").arg(i, 6, 10, QChar(u'0'));
    r.vidPid = QStringLiteral("0403:6001");
    r.usbPort = QStringLiteral("1-1.%1").arg(i % 8);
    r.path = QStringLiteral("/dev/ttyUSB%1").arg(i % 32);
    r.file = QStringLiteral("1808D   .KRV");
    r.versionBefore = QStringLiteral("2.10");
    r.versionAfter = QStringLiteral("2.11");
    r.result = QStringLiteral("accepted");
    r.programVersion = QStringLiteral("bench");
    return r;
}

struct Child {
    double wallMs = 0, cpuMs = 0;
    // Stays -1 when the child could not be started or waited for, or was ended by a signal.
    int exitCode = -1;
};

Child RunUpdater(const QString& results, const QString& passFile) {
    std::vector<std::string> args = {
        TESSARO_UPDATE_PROGRAM, "--simulate", "32", "update", "--latest", "--yes", "--json", "--results",
        results.toStdString()};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn
    // call; the list has to end with a null pointer.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Set in this process before the spawn, since the child receives its environment through
    // environ.
    if (!passFile.isEmpty()) qputenv("PGPASSFILE", passFile.toLocal8Bit());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded, which keeps the child's JSON out of the tables; its error
    // messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Child c;
    // The clock starts before the spawn, so wall time includes process creation and exit.
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, TESSARO_UPDATE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) return c;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 reports the resource usage of this one child, where getrusage would add up all
    // children waited for so far.
    if (::wait4(pid, &status, 0, &usage) != pid) return c;
    c.wallMs = Ms(Clock::now() - start);
    // User and system time together, in milliseconds: 1 s plus 250000 µs gives 1250. Work on
    // several cores adds up, so this can exceed the wall time.
    c.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

// The first field of /proc/loadavg, or -1 where that file cannot be opened.
double LoadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    std::printf("load average at start: %.2f\n\n", LoadAverage());

    // 1. The local store: one commit per result (and two for an update: opened, then its outcome).
    QString error;
    auto store = ResultStore::Open(dir.filePath(QStringLiteral("results.sqlite")), &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::vector<double> writes, updates;
    for (int i = 0; i < rows; ++i) {
        // Built before the clock starts, so only the store call is timed.
        const ResultRecord r = Row(i);
        const auto t0 = Clock::now();
        store->Write(r, &error);
        writes.push_back(Ms(Clock::now() - t0));
    }
    // Numbering goes on from the first loop (300 to 599 by default), so each update opens a uid
    // the store has not seen.
    for (int i = rows; i < 2 * rows; ++i) {
        const ResultRecord r = Row(i);
        const auto t0 = Clock::now();
        store->Begin(r, &error);
        // The same record as in Begin, so both calls carry one uid and the sample covers the pair.
        store->Write(r, &error);
        updates.push_back(Ms(Clock::now() - t0));
    }
    std::vector<double> recalls;
    // Asks for the identities the first loop wrote, with the store now holding both sets of rows.
    for (int i = 0; i < rows; ++i) {
        const auto t0 = Clock::now();
        store->LastDecisive(Row(i).identity, &error);
        recalls.push_back(Ms(Clock::now() - t0));
    }
    std::printf("SQLite store (%d rows each; %lld KB after)\n\n| what | mean | median | p95 | worst "
                "|\n|---|---|---|---|---|\n",
                rows, static_cast<long long>(QFile(store->Path()).size() / 1024));
    Print("one result written (committed)", SpreadOf(writes));
    Print("an update: opened, then its outcome", SpreadOf(updates));
    Print("the station's memory asked (one identity)", SpreadOf(recalls));

    // 2. A fleet's server on the loopback, syncing its commits: each row alone, and a backlog at once.
    PgCluster pg(true);
    if (!pg.Ok()) {
        std::printf("\nno PostgreSQL server: %s\n", qPrintable(pg.Why()));
    } else {
        qputenv("PGPASSFILE", pg.PassFile().toLocal8Bit());
        FleetAddress address;
        ParseFleetUrl(pg.Url(), &address, &error);
        QTemporaryDir spoolDir;
        // A store of its own, so the rows of the first stage are not in the backlog that gets
        // forwarded.
        auto spool = ResultStore::Open(spoolDir.filePath(QStringLiteral("spool.sqlite")), &error);
        FleetLink link(*spool, address, pg.Url(), {});
        link.Drain(20000, &error); // connected, schema made
        std::vector<double> alone;
        for (int i = 0; i < rows; ++i) {
            // Written before the clock starts: the sample covers forwarding, not the local commit.
            spool->Write(Row(10000 + i), &error);
            const auto t0 = Clock::now();
            link.Drain(20000, &error);
            alone.push_back(Ms(Clock::now() - t0));
        }
        // Numbers from 20000 keep these uids apart from the 10000 to 10299 sent singly in a
        // default run.
        for (int i = 0; i < rows; ++i)
            spool->Write(Row(20000 + i), &error);
        // One sample for the whole backlog; 600 ms for 300 rows would print as 2.00 ms per row.
        const auto t0 = Clock::now();
        link.Drain(60000, &error);
        const double backlog = Ms(Clock::now() - t0);
        std::printf("\nPostgreSQL over the loopback (fsync on)\n\n| what | mean | median | p95 | worst "
                    "|\n|---|---|---|---|---|\n");
        Print("one row forwarded alone (read from the spool, sent, committed, marked)", SpreadOf(alone));
        std::printf("| a backlog of %d rows forwarded | %.2f ms per row | | | %.0f ms in all |\n", rows,
                    backlog / rows, backlog);
    }

    // 3. 32 devices at once, each round: without recording, the local store, the fleet.
    std::printf("\n32 simulated devices, update --latest (wall time and CPU of the whole program)\n\n"
                "| round | recording | wall time | CPU | exit |\n|---|---|---|---|---|\n");
    for (int round = 1; round <= rounds; ++round) {
        // The database name carries the round number, so each SQLite run starts on a new file
        // instead of one grown by earlier rounds.
        std::vector<std::pair<QString, QString>> ways = {
            {QStringLiteral("none"), QStringLiteral("none")},
            {QStringLiteral("SQLite"), dir.filePath(QStringLiteral("r%1.sqlite").arg(round))}};
        // Without a server the rounds still run, with two table rows each instead of three.
        if (pg.Ok()) ways.push_back({QStringLiteral("SQLite + fleet"), pg.Url()});
        for (const auto& [name, results] : ways) {
            // Lives until the end of this pass, by which time RunUpdater has waited for the child
            // that uses it.
            QTemporaryDir state;
            qputenv("XDG_STATE_HOME", state.path().toLocal8Bit()); // the fleet's spool: a fresh one
            const Child c = RunUpdater(results, pg.Ok() ? pg.PassFile() : QString());
            std::printf("| %d | %s | %.0f ms | %.0f ms | %d |\n", round, qPrintable(name), c.wallMs, c.cpuMs,
                        c.exitCode);
            // Shows each row as soon as its run ends, even when the output goes to a file or pipe
            // and would otherwise be buffered.
            std::fflush(stdout);
        }
    }
    std::printf("\nload average at the end: %.2f\n", LoadAverage());
    return 0;
}
