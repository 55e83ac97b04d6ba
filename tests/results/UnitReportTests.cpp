// The yield, failure and unit reports and the views they read, on real SQLite files and on the real
// PostgreSQL server the test starts: one shift's rows, written alike into both, give the same numbers,
// and the numbers a quality engineer counts by hand.

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "PgCluster.h"
#include "StoreFixture.h"
#include "results/FleetFault.h"
#include "results/FleetLink.h"
#include "results/ResultSchema.h"
#include "results/ResultStore.h"
#include "results/StoreLocation.h"
#include "results/UnitReport.h"
#include "results/UnitReportForms.h"
#include "sessions/DeviceReport.h"

namespace {

// Local time, since no zone is given: the 08:00 and 09:00 hours expected below are read off the
// same clock.
const QDateTime kEight(QDate(2026, 3, 4), QTime(8, 0));

// One row of the shift: the unit's label and serial, what happened, when (minutes after 08:00) and
// where.
struct Row {
    const char* label;
    const char* serial;
    const char* result;
    int minute;
    // Defaults can be left out only from the end of a row, so one that names another station must
    // also spell out verify and command, as L-B2's does.
    const char* verify = "";
    const char* command = "station";
    const char* station = "line-3";
};

// Units, by hand (hour of the first decisive attempt):
//   08:00  A1 no-answer, then accepted: retry-pass    B (label L-B) accepted: first-pass
//          C1 refused, refused (09:01): never-passed  L-B2 (on B's adapter B1) accepted: first-pass
//   09:00  a row with neither label nor serial cannot-open: never-passed; another accepted: first-pass
//          E1 accepted, not verified: never-passed    F1 not-back, then accepted and back: retry-pass
//   G1 only held, interrupted and cut-off, and B's dir run and A1's already-updated: no unit, nothing.
const Row kShift[] = {
    {"", "B1", "listed", 0, "", "dir"},
    {"", "A1", "no-answer", 0},
    {"L-B", "B1", "accepted", 1, "back"},
    {"", "C1", "refused", 2},
    {"", "A1", "accepted", 5},
    {"", "A1", "already-updated", 6},
    {"L-B2", "B1", "accepted", 7, "", "station", "line-4"},
    {"", "C1", "refused", 61},
    {"", "", "cannot-open", 62},
    {"", "", "accepted", 63},
    {"", "E1", "accepted", 64, "not-checked"},
    {"", "F1", "not-back", 65, "not-back"},
    {"", "F1", "accepted", 70, "back"},
    {"", "G1", "held", 71},
    {"", "G1", "interrupted", 72},
    {"", "G1", "cut-off", 73},
};

ResultRecord RecordOf(const Row& row) {
    // The minute becomes seconds after 08:00: C1's second refusal, minute 61, starts 3660 seconds
    // later, at 09:01.
    ResultRecord r = SampleRecord(QString::fromUtf8(row.serial), QString::fromUtf8(row.result),
                                  kEight.addSecs(60 * row.minute), QString::fromUtf8(row.command));
    r.label = QString::fromUtf8(row.label);
    r.verify = QString::fromUtf8(row.verify);
    r.station = QString::fromUtf8(row.station);
    // SampleRecord would leave a serial identity with nothing after its last colon. Both rows
    // without a serial get this one path instead, and must still count as two units.
    if (r.usbSerial.isEmpty()) r.identity = QStringLiteral("path:/dev/ttyUSB0");
    return r;
}

// Every report of the shift, as plain text: what is compared between the engines.
QString AllReports(QSqlDatabase& db, const ReportFilter& filter) {
    QString out, error;
    // The rows come by reference: the report call and this binding may be evaluated in either
    // order, yet both are done before the body reads what the report filled in. The error text is
    // shared the same way.
    const auto add = [&](bool ok, const ReportRows& rows) {
        EXPECT_TRUE(ok) << error.toStdString();
        out += ReportCsv(rows);
    };
    for (ReportSplit split :
         {ReportSplit::None, ReportSplit::Hour, ReportSplit::Day, ReportSplit::Station, ReportSplit::File}) {
        ReportRows rows;
        add(YieldReport(db, filter, split, &rows, &error), rows);
    }
    for (ReportSplit split : {ReportSplit::None, ReportSplit::Station}) {
        ReportRows rows;
        add(FailureReport(db, filter, split, &rows, &error), rows);
    }
    for (bool failed : {false, true}) {
        ReportRows rows;
        add(UnitsReport(db, filter, failed, &rows, &error), rows);
    }
    return out;
}

// The dashboard's queries as docs/results.md shows them, each one statement, the day's start set to
// 08:00 of the shift.
QStringList DashboardQueries() {
    QFile page(QStringLiteral(RESULTS_PAGE));
    // An EXPECT, because an ASSERT returns without a value and so cannot stand in a function that
    // returns a list.
    EXPECT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // The search for the SQL block starts at this sentence, so its wording in the page and here
    // must be changed together.
    const qsizetype at = text.indexOf(QStringLiteral("A dashboard reads the yield with one SELECT"));
    // The lazy match stops at the first closing fence, and the dot has to match newlines because
    // the block runs over several lines.
    static const QRegularExpression block(QStringLiteral("```sql\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QString sql = block.match(text, at).captured(1);
    QStringList queries;
    // A semicolon at a line's end separates the statements. The empty piece after the last one is
    // dropped, or it would count as one more query.
    for (QString q : sql.split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
        q.replace(QStringLiteral("$start_of_day_ms"), QString::number(kEight.toMSecsSinceEpoch()));
        queries.append(q);
    }
    return queries;
}

// A query's rows, as text.
QString Rows(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << "\n" << sql.toStdString();
    QString out;
    while (q.next()) {
        // Cells become text so that a number which the two drivers return as different types still
        // compares equal; a NULL shows as an empty cell.
        QStringList cells;
        for (int i = 0; i < q.record().count(); ++i)
            cells.append(q.value(i).toString());
        out += cells.join(u'|') + u'\n';
    }
    return out;
}

QStringList CsvLines(const ReportRows& rows) {
    return ReportCsv(rows).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

class ShiftStore : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.filePath(QStringLiteral("results.sqlite"));
        QString error;
        auto store = ResultStore::Open(path_, &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (const Row& row : kShift) {
            // Kept rather than rebuilt later, because RecordOf makes a new uid on every call and
            // the PostgreSQL test must insert the same records as are in this file.
            records_.append(RecordOf(row));
            ASSERT_TRUE(store->Write(records_.last(), &error)) << error.toStdString();
        }
        // The report reads the file as `report` does: read-only, beside the store.
        raw_ = std::make_unique<RawDb>(path_, QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    QSqlDatabase Db() { return raw_->Db(); }

    // Members are destroyed in reverse order, so raw_ closes its connection before dir_ deletes
    // the directory that holds the file. Keep dir_ ahead of raw_.
    QTemporaryDir dir_;
    QString path_;
    QList<ResultRecord> records_; // as written, uids and all
    std::unique_ptr<RawDb> raw_;
};

TEST_F(ShiftStore, YieldCountsEachUnitOnceByItsFirstDecisiveAttempt) {
    QSqlDatabase db = Db();
    ReportRows rows;
    QString error;
    ASSERT_TRUE(YieldReport(db, {}, ReportSplit::None, &rows, &error)) << error.toStdString();
    // Passed at once: L-B, L-B2 and the accepted row without a name, 3 of 8, or 37.5. The final
    // yield adds the retries A1 and F1: 5 of 8, or 62.5.
    EXPECT_EQ(CsvLines(rows),
              (QStringList{"units,first_pass,retry_pass,never_passed,first_pass_yield,final_yield",
                           "8,3,2,3,37.5,62.5"}));
    rows = {};
    ASSERT_TRUE(YieldReport(db, {}, ReportSplit::Hour, &rows, &error)) << error.toStdString();
    // A unit belongs to the hour of its first decisive attempt, so C1 counts at 08:00 only,
    // despite its refusal at 09:01. The two hours therefore add up to the 8 units above.
    EXPECT_EQ(CsvLines(rows),
              (QStringList{"hour,units,first_pass,retry_pass,never_passed,first_pass_yield,final_yield",
                           "2026-03-04T08:00,4,2,1,1,50.0,75.0", "2026-03-04T09:00,4,1,1,2,25.0,50.0"}));
    rows = {};
    ASSERT_TRUE(YieldReport(db, {}, ReportSplit::Station, &rows, &error)) << error.toStdString();
    // Only L-B2 ran on line-4. Line-3 has the other 7: 2 first passes give 28.6, and with the 2
    // retries 4 of 7 give 57.1.
    EXPECT_EQ(CsvLines(rows),
              (QStringList{"station,units,first_pass,retry_pass,never_passed,first_pass_yield,final_yield",
                           "line-3,7,2,2,3,28.6,57.1", "line-4,1,1,0,0,100.0,100.0"}));
}

TEST_F(ShiftStore, AUnitIsTakenByItsFirstDecisiveAttemptAndJudgedByAllOfIt) {
    QSqlDatabase db = Db();
    ReportFilter since9;
    since9.since = kEight.addSecs(3600);
    ReportRows rows;
    QString error;
    // C1 began at 08:02: it is not one of the 09:00 hour's units, though it failed again at 09:01.
    ASSERT_TRUE(YieldReport(db, since9, ReportSplit::None, &rows, &error)) << error.toStdString();
    EXPECT_EQ(CsvLines(rows).value(1), "4,1,1,2,25.0,50.0");
    // Until 08:03: A1 is a retry-pass by its accepted update at 08:05.
    ReportFilter early;
    early.until = kEight.addSecs(180);
    rows = {};
    ASSERT_TRUE(UnitsReport(db, early, false, &rows, &error)) << error.toStdString();
    QStringList outcomes;
    // Columns 0, 10 and 7 are the unit, its outcome and its number of attempts.
    for (const QVariantList& r : rows.rows)
        outcomes.append(r.at(0).toString() + u'=' + r.at(10).toString() + u'/' + r.at(7).toString());
    // The bound picks units, not attempts: A1 keeps its pass at 08:05 and C1 its refusal at 09:01,
    // both after 08:03. A1 has 2 attempts, not 3, because already-updated decides nothing. L-B2
    // began at 08:07 and is left out.
    EXPECT_EQ(outcomes,
              (QStringList{"serial:A1=retry-pass/2", "label:L-B=first-pass/1", "serial:C1=never-passed/2"}));
    ReportFilter station;
    station.station = QStringLiteral("line-4");
    rows = {};
    ASSERT_TRUE(YieldReport(db, station, ReportSplit::None, &rows, &error)) << error.toStdString();
    // L-B2 shares adapter B1 with L-B but is a unit by its label, so line-4 shows one first pass
    // of its own.
    EXPECT_EQ(CsvLines(rows).value(1), "1,1,0,0,100.0,100.0");
}

TEST_F(ShiftStore, FailuresAreAParetoOfTheFailedDecisiveAttempts) {
    QSqlDatabase db = Db();
    ReportRows rows;
    QString error;
    ASSERT_TRUE(FailureReport(db, {}, ReportSplit::None, &rows, &error)) << error.toStdString();
    // Shares are of the 6 failed attempts, not of the units, so A1 and F1 appear here although
    // they passed later. Equal counts are ordered by reason. The running share comes from
    // unrounded values: 5 of 6 is 83.3, where adding the rounded shares would give 83.4. E1's
    // reason carries its verify, since accepted alone would read as a pass.
    EXPECT_EQ(CsvLines(rows), (QStringList{"reason,count,share,cumulative_share", "refused,2,33.3,33.3",
                                           "accepted/not-checked,1,16.7,50.0", "cannot-open,1,16.7,66.7",
                                           "no-answer,1,16.7,83.3", "not-back,1,16.7,100.0"}));
    // Each attempt by its own time: C1's second refusal is the 09:00 hour's.
    ReportFilter since9;
    since9.since = kEight.addSecs(3600);
    rows = {};
    ASSERT_TRUE(FailureReport(db, since9, ReportSplit::None, &rows, &error)) << error.toStdString();
    // Four attempts remain, one for each reason, so the order is by name alone and refused moves
    // from first to last.
    EXPECT_EQ(CsvLines(rows).mid(1),
              (QStringList{"accepted/not-checked,1,25.0,25.0", "cannot-open,1,25.0,50.0",
                           "not-back,1,25.0,75.0", "refused,1,25.0,100.0"}));
}

TEST_F(ShiftStore, UnitsListsEachUnitAndFailedOnlyThoseThatNeverPassed) {
    QSqlDatabase db = Db();
    ReportRows rows;
    QString error;
    ASSERT_TRUE(UnitsReport(db, {}, true, &rows, &error)) << error.toStdString();
    // An ASSERT, as the lines below index three rows and must not run with fewer. They come in
    // order of first attempt: C1 at 08:02, the unnamed row at 09:02, E1 at 09:04.
    ASSERT_EQ(rows.rows.size(), 3);
    EXPECT_EQ(rows.columns,
              (QStringList{"unit", "label", "usb_serial", "station", "file", "first_attempt", "last_attempt",
                           "attempts", "first_result", "last_result", "outcome"}));
    const QVariantList& c = rows.rows.at(0);
    EXPECT_EQ(c.at(0).toString(), "serial:C1");
    EXPECT_EQ(c.at(5).toString(), IsoTime(kEight.addSecs(120)));
    EXPECT_EQ(c.at(6).toString(), IsoTime(kEight.addSecs(61 * 60)));
    EXPECT_EQ(c.at(7).toLongLong(), 2);
    EXPECT_TRUE(rows.rows.at(1).at(0).toString().startsWith("row:")); // neither label nor serial
    EXPECT_EQ(rows.rows.at(1).at(8).toString(), "cannot-open");
    EXPECT_EQ(rows.rows.at(2).at(0).toString(), "serial:E1");
    // The last result can be accepted for a unit that never passed: E1's update was taken but its
    // verify is not-checked.
    EXPECT_EQ(rows.rows.at(2).at(9).toString(), "accepted");
    const QJsonObject json = ReportRowJson(rows, 0);
    EXPECT_EQ(json.value("outcome").toString(), "never-passed");
    // The count must be a JSON number: toInteger() gives 0 for a string, even one that holds
    // digits.
    EXPECT_EQ(json.value("attempts").toInteger(), 2);
}

TEST_F(ShiftStore, ADashboardsSelectOnTheViewsGivesTheReportsNumbers) {
    RawDb db(path_, QStringLiteral("QSQLITE_OPEN_READONLY"));
    // The view's final_pass includes the first passes, so its sum is 3 + 2 = 5; the report's
    // retry_pass column holds just the 2.
    EXPECT_EQ(
        db.Value("SELECT count(*) || ',' || sum(first_pass) || ',' || sum(final_pass) FROM unit_outcomes")
            .toString(),
        "8,3,5");
    // C1's two refusals and one failure each from A1, the unnamed row, E1 and F1.
    EXPECT_EQ(db.Value("SELECT count(*) FROM unit_attempts WHERE passed = 0").toInt(), 6);
    EXPECT_EQ(db.Value("SELECT count(*) FROM unit_outcomes WHERE outcome = 'retry-pass'").toInt(), 2);
}

// A filtered report reads only the rows of the units it may show: the same as the view filtered whole.
TEST_F(ShiftStore, AFilteredReportCountsAsTheWholeViewFiltered) {
    struct Case {
        const char* name;
        ReportFilter filter;
        const char* where; // the same filter over unit_outcomes
    };
    ReportFilter since9, until5, line4, serial, label;
    since9.since = kEight.addSecs(3600);
    // The bound falls exactly on A1's accepted attempt at 08:05. A report that dropped the late
    // rows themselves would judge A1 never-passed, while the view calls it a retry-pass.
    until5.until = kEight.addSecs(300);
    line4.station = QStringLiteral("line-4");
    // Filters use ? and * as wildcards, where LIKE uses _ and %. The pattern matches six units,
    // L-B and L-B2 both by adapter B1; the two rows without a serial fall out.
    serial.serial = QStringLiteral("?1");
    label.identity = QStringLiteral("label:*");
    const Case cases[] = {
        {"since 09:00", since9, "first_ms >= $since"}, {"until 08:05", until5, "first_ms < $until"},
        {"line-4", line4, "station = 'line-4'"},       {"serial ?1", serial, "usb_serial LIKE '_1'"},
        {"labels", label, "unit LIKE 'label:%'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSqlDatabase db = Db();
        ReportRows rows;
        QString error;
        ASSERT_TRUE(YieldReport(db, c.filter, ReportSplit::None, &rows, &error)) << error.toStdString();
        // Value() takes finished SQL without bound values, so the times are put into the text as
        // milliseconds since the epoch.
        const QString where =
            QString::fromUtf8(c.where)
                .replace(QStringLiteral("$since"), QString::number(kEight.addSecs(3600).toMSecsSinceEpoch()))
                .replace(QStringLiteral("$until"), QString::number(kEight.addSecs(300).toMSecsSinceEpoch()));
        // A sum over no rows is NULL, and joining NULL to text makes the whole line NULL; coalesce
        // keeps it readable as zeros.
        const QString whole = raw_->Value("SELECT count(*) || ',' || coalesce(sum(first_pass), 0) || ',' || "
                                          "coalesce(sum(final_pass), 0)"
                                          " FROM unit_outcomes WHERE " +
                                          where)
                                  .toString();
        const QVariantList& r = rows.rows.at(0);
        // The report gives first and retry passes apart, so they are added to match the view's
        // final_pass.
        EXPECT_EQ(QStringLiteral("%1,%2,%3")
                      .arg(r.at(0).toInt())
                      .arg(r.at(1).toInt())
                      .arg(r.at(1).toInt() + r.at(2).toInt()),
                  whole);
        // Without this a filter that matches nothing would pass, with zeros on both sides.
        EXPECT_GT(r.at(0).toInt(), 0);
    }
}

// What each result decides, as the quality engineer's rules say: one row of each, a unit of its own.
TEST(YieldRules, EachResultDecidesAndPassesAsTheRulesSay) {
    struct Case {
        const char* result;
        const char* verify;
        bool decides;
        bool passes;
    };
    const Case cases[] = {
        {"accepted", "", true, true},
        {"accepted", "back", true, true},
        {"accepted", "not-checked", true, false},
        {"not-back", "not-back", true, false},
        {"refused", "", true, false},
        {"not-listed", "", true, false},
        {"no-card", "", true, false},
        {"card-busy", "", true, false},
        {"no-answer", "", true, false},
        {"lost", "", true, false},
        {"cannot-open", "", true, false},
        {"listed", "", false, false},
        {"already-updated", "", false, false},
        {"held", "", false, false},
        {"interrupted", "", false, false},
        {"not-recorded", "", false, false},
        {"cut-off", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.result) + "/" + c.verify);
        // The result alone says whether an attempt decides. Verify matters only for passing, which
        // is why accepted has three cases above: empty and back pass, not-checked does not.
        EXPECT_EQ(DecidesYield(QString::fromUtf8(c.result)), c.decides);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.sqlite"));
        QString error;
        {
            // The store lives in this block only, so it is closed before the raw connection opens
            // the file.
            auto store = ResultStore::Open(path, &error);
            ASSERT_TRUE(store) << error.toStdString();
            Row row{"", "U1", c.result, 0, c.verify};
            ASSERT_TRUE(store->Write(RecordOf(row), &error));
        }
        RawDb raw(path);
        QSqlDatabase db = raw.Db();
        ReportRows rows;
        ASSERT_TRUE(YieldReport(db, {}, ReportSplit::None, &rows, &error)) << error.toStdString();
        // Without a split the report gives one row even when it counts no unit, so row 0 can be
        // read for results that decide nothing.
        EXPECT_EQ(rows.rows.at(0).at(0).toInt(), c.decides ? 1 : 0);
        // With a single attempt a pass can only be a first pass, so column 1 is enough.
        EXPECT_EQ(rows.rows.at(0).at(1).toInt(), c.passes ? 1 : 0);
    }
    // A run of dir, and a simulated device's accepted update, decide nothing.
    for (const char* command : {"dir", "update"}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.sqlite"));
        QString error;
        {
            auto store = ResultStore::Open(path, &error);
            ASSERT_TRUE(store) << error.toStdString();
            // Accepted with an empty verify would pass as a station run, so the zero below can
            // come only from the command in the first case and from the simulated flag in the
            // second.
            ResultRecord r = RecordOf(Row{"", "U1", "accepted", 0, "", command});
            // Compared as a QByteArray, because == on two char pointers would compare addresses,
            // not text.
            r.simulated = QByteArray(command) == "update";
            ASSERT_TRUE(store->Write(r, &error));
        }
        RawDb raw(path);
        EXPECT_EQ(raw.Value("SELECT count(*) FROM unit_outcomes").toInt(), 0) << command;
        // The row did reach the table, so the zero above means that the view left it out, not that
        // nothing was written.
        EXPECT_EQ(raw.Value("SELECT count(*) FROM results").toInt(), 1) << command;
    }
}

class ShiftOnBothEngines : public ShiftStore {
protected:
    void SetUp() override {
        // The base goes first: it fills records_ and opens the SQLite side that PostgreSQL is
        // compared with.
        ShiftStore::SetUp();
        // A machine without PostgreSQL skips the test, but a server that is installed and does not
        // start fails it on the next check.
        if (!pg_.Ok() && pg_.Why().contains(QStringLiteral("not installed")))
            GTEST_SKIP() << pg_.Why().toStdString();
        ASSERT_TRUE(pg_.Ok()) << pg_.Why().toStdString();
        // The PostgreSQL client library looks for its password file through this variable, so it
        // must be set before the first connect. It holds for the whole process, hence the unset in
        // TearDown, which also runs after a skip.
        qputenv("PGPASSFILE", pg_.PassFile().toLocal8Bit());
        QString error;
        ASSERT_TRUE(ParseFleetUrl(pg_.Url(), &address_, &error)) << error.toStdString();
    }
    void TearDown() override { qunsetenv("PGPASSFILE"); }

    PgCluster pg_;
    FleetAddress address_;
};

TEST_F(ShiftOnBothEngines, SqliteAndPostgresqlGiveTheSameReports) {
    // Named here because the name is needed again after the block: pg and its queries must be gone
    // before the connection is removed.
    const QString connection = QStringLiteral("report-pg");
    {
        QSqlDatabase pg;
        FleetFault fault;
        ASSERT_TRUE(FleetLink::Connect(pg, address_, connection, &fault)) << fault.detail.toStdString();
        for (const ResultRecord& record : records_) {
            QSqlQuery q(pg);
            ASSERT_TRUE(q.prepare(UpsertStatement()));
            BindRecord(q, record);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        QSqlDatabase lite = Db();
        ReportFilter all;
        ReportFilter some;
        // A1 began at 08:00 and drops out by a minute; the serial pattern drops the two unnamed
        // rows. L-B, C1, L-B2, E1 and F1 remain, so every outcome still occurs.
        some.since = kEight.addSecs(60);
        some.serial = QStringLiteral("?1");
        for (const ReportFilter& filter : {all, some}) {
            const QString fromSqlite = AllReports(lite, filter);
            EXPECT_EQ(AllReports(pg, filter).toStdString(), fromSqlite.toStdString());
            // Two empty reports would be equal as well. The nine headers alone give 9 lines, so
            // more than 20 means that real rows were compared.
            EXPECT_GT(fromSqlite.count(u'\n'), 20);
        }
        // The dashboard's queries give the report's numbers, on both.
        const QStringList queries = DashboardQueries();
        // The queries are used by position below, so adding, removing or reordering one in the
        // page means changing these checks too.
        ASSERT_EQ(queries.size(), 4);
        EXPECT_EQ(Rows(lite, queries[0]), "8|3|5|37.5|62.5\n");
        // Split by hour and station, then units, first pass, retry and never passed: at 08:00
        // line-3 has A1, L-B and C1, one of each outcome, and line-4 has L-B2.
        EXPECT_EQ(Rows(lite, queries[1]), "2026-03-04T08:00|line-3|3|1|1|1\n2026-03-04T08:00|line-4|1|1|0|0\n"
                                          "2026-03-04T09:00|line-3|4|1|1|2\n");
        // Only the top reason is fixed here; the loop below compares the remaining rows, order
        // included, between the engines.
        EXPECT_TRUE(Rows(lite, queries[2]).startsWith("refused|2\n"));
        EXPECT_EQ(Rows(lite, queries[3]).count(u'\n'), 3);
        for (const QString& q : queries)
            EXPECT_EQ(Rows(pg, q).toStdString(), Rows(lite, q).toStdString());
        pg.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

} // namespace
