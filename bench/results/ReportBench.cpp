// What the quality engineer's reports cost on a big store: a million rows (four stations, a year,
// units that pass at once, after a retry, or never), in an SQLite file and on a PostgreSQL server over
// the loopback (a throwaway one this program starts), read by tessaro-update itself as an engineer
// runs it: `report yield --by hour` over everything, the same over one station's year, `report
// failures`, `report units --failed`, and `history --serial X`.
//
//   report_bench [rows] [rounds]      (default: 1000000 rows, 3 rounds of each command)

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "PgCluster.h"
#include "platform/text/WallTime.h"
#include "results/FleetFault.h"
#include "results/FleetLink.h"
#include "results/ResultSchema.h"
#include "results/StoreLocation.h"

namespace {

constexpr int kStations = 4;
constexpr int kBatch = 500;
const QDateTime kYearStart(QDate(2026, 1, 1), QTime(0, 0));
const QDateTime kShift(QDate(2026, 6, 1), QTime(6, 0)); // a morning shift half way through

// The rows of one unit: i-th unit of a station, its attempts spaced by minutes. 90 % pass at once, 6 %
// after a retry (no-answer first), 3 % never (refused twice), and 1 % were updated before and are
// found already updated after their pass.
QStringList UnitRows(qint64 unit, qint64* uid) {
    const int station = int(unit % kStations);
    const qint64 slot = unit / kStations; // spread over the year
    const QString serial = QStringLiteral("FT%1").arg(unit, 8, 10, QChar(u'0'));
    const int kind = int((unit * 7919) % 100);
    QStringList results;
    if (kind < 90)
        results = {QStringLiteral("accepted")};
    else if (kind < 96)
        results = {QStringLiteral("no-answer"), QStringLiteral("accepted")};
    else if (kind < 99)
        results = {QStringLiteral("refused"), QStringLiteral("refused")};
    else
        results = {QStringLiteral("accepted"), QStringLiteral("already-updated")};
    QStringList rows;
    for (int a = 0; a < results.size(); ++a) {
        const QDateTime at = kYearStart.addSecs(slot * 120 + a * 60);
        rows.append(
            QStringLiteral("('b-%1','station','%2',%3,'%4','%5','serial:0403:6001:%6','serial number',"
                           "'%6','/dev/ttyUSB0','1808D   .KRV','%7','',%8,'%5')")
                .arg(++*uid)
                .arg(IsoTime(at))
                .arg(at.toMSecsSinceEpoch())
                .arg(IsoTime(at.addSecs(7)))
                .arg(QStringLiteral("station-%1").arg(station + 1), serial, results[a])
                .arg(a + 1));
    }
    return rows;
}

// Fills `db` with at least `rows` rows; the number written.
qint64 Fill(QSqlDatabase& db, qint64 rows) {
    QSqlQuery(db).exec(QStringLiteral("BEGIN"));
    qint64 uid = 0, unit = 0;
    QStringList batch;
    const auto flush = [&] {
        if (batch.isEmpty()) return;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral(
                        "INSERT INTO results (uid, command, started_at, started_ms, ended_at, host,"
                        " identity, identity_rule, usb_serial, path, file, result, verify, attempt, station)"
                        " VALUES ") +
                    batch.join(u',')))
            std::fprintf(stderr, "insert: %s\n", qPrintable(q.lastError().text()));
        batch.clear();
    };
    while (uid < rows) {
        batch += UnitRows(unit++, &uid);
        if (batch.size() >= kBatch) flush();
    }
    flush();
    QSqlQuery(db).exec(QStringLiteral("COMMIT"));
    return uid;
}

struct Spread {
    double median = 0, worst = 0;
};

// Runs tessaro-update `rounds` times; the wall time of each, and its output's line count.
Spread Time(const QStringList& arguments, int rounds, qsizetype* lines) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(TESSARO_UPDATE_PROGRAM), arguments);
        p.waitForFinished(600000);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        const QByteArray out = p.readAllStandardOutput();
        *lines = out.count('\n');
        if (p.exitCode() != 0)
            std::fprintf(stderr, "%s: %s\n", qPrintable(arguments.join(u' ')),
                         p.readAllStandardError().constData());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

void Measure(const char* engine, const QString& results, int rounds) {
    const QString lastStation = QStringLiteral("station-%1").arg(kStations);
    const struct {
        const char* what;
        QStringList arguments;
    } commands[] = {
        {"report yield --by hour", {"report", "yield", "--by", "hour", "--csv"}},
        {"report yield --by hour, one station's year",
         {"report", "yield", "--by", "hour", "--station", lastStation, "--since",
          kYearStart.toString(Qt::ISODate), "--until", kYearStart.addYears(1).toString(Qt::ISODate),
          "--csv"}},
        {"report yield --by day", {"report", "yield", "--by", "day", "--csv"}},
        {"report yield --by hour, one station's shift (8 h)",
         {"report", "yield", "--by", "hour", "--station", lastStation, "--since",
          kShift.toString(Qt::ISODate), "--until", kShift.addSecs(8 * 3600).toString(Qt::ISODate), "--csv"}},
        {"report failures --by station", {"report", "failures", "--by", "station", "--csv"}},
        {"report units --failed", {"report", "units", "--failed", "--csv"}},
        {"history --serial X", {"history", "--serial", "FT00123457", "--csv"}},
        {"history --serial 'FT0012345*'", {"history", "--serial", "FT0012345*", "--csv"}},
    };
    for (const auto& c : commands) {
        qsizetype lines = 0;
        const Spread s =
            Time(c.arguments + QStringList{QStringLiteral("--results"), results}, rounds, &lines);
        std::printf("| %s | %s | %.0f ms | %.0f ms | %lld |\n", engine, c.what, s.median, s.worst,
                    static_cast<long long>(lines));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("results.sqlite"));
    std::printf("| engine | command | median | worst | lines out |\n|---|---|---|---|---|\n");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(file);
        db.open();
        QString error;
        if (!MigrateResults(db, SqlDialect::Sqlite, &error)) {
            std::fprintf(stderr, "schema: %s\n", qPrintable(error));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        const qint64 n = Fill(db, rows);
        QSqlQuery(db).exec(QStringLiteral("ANALYZE"));
        std::fprintf(stderr, "SQLite: %lld rows in %.1f s\n", static_cast<long long>(n),
                     t.elapsed() / 1000.0);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    Measure("SQLite", file, rounds);

    PgCluster pg;
    if (!pg.Ok()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(pg.Why()));
        return 0;
    }
    qputenv("PGPASSFILE", pg.PassFile().toLocal8Bit());
    {
        FleetAddress address;
        QString error;
        ParseFleetUrl(pg.Url(), &address, &error);
        QSqlDatabase db;
        FleetFault fault;
        if (!FleetLink::Connect(db, address, QStringLiteral("fill-pg"), &fault)) {
            std::fprintf(stderr, "server: %s\n", qPrintable(fault.detail));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        const qint64 n = Fill(db, rows);
        QSqlQuery(db).exec(QStringLiteral("ANALYZE results"));
        std::fprintf(stderr, "PostgreSQL: %lld rows in %.1f s\n", static_cast<long long>(n),
                     t.elapsed() / 1000.0);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill-pg"));
    Measure("PostgreSQL", pg.Url(), rounds);
    return 0;
}
