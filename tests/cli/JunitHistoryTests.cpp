// `history --junit` read back by a JUnit parser other tools use (Debian's python3-junitparser): its
// suites, counts, failures and skips equal the store's rows, whatever text the devices gave.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <map>

#include "CliProcess.h"
#include "results/ResultStore.h"

namespace {

// Reads a JUnit file with junitparser and prints what it found as JSON: each suite's attributes as
// the parser reads them, its properties, and each case with its outcome and properties.
constexpr char kReader[] = R"PY(
import json, sys
from junitparser import JUnitXml, Failure, Skipped, Error
xml = JUnitXml.fromfile(sys.argv[1])
suites = []
for suite in xml:
    cases = []
    for case in suite:
        outcome, message, kind = "passed", None, None
        for r in case.result:
            if isinstance(r, Failure): outcome, message, kind = "failure", r.message, r.type
            elif isinstance(r, Skipped): outcome, message = "skipped", r.message
            elif isinstance(r, Error): outcome = "error"
        props = {p.get("name"): p.get("value") for p in case._elem.findall("properties/property")}
        cases.append({"name": case.name, "classname": case.classname, "time": case.time,
                      "outcome": outcome, "message": message, "type": kind, "props": props})
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "skipped": suite.skipped, "errors": suite.errors, "time": suite.time,
                   "props": {p.name: p.value for p in suite.properties()}, "cases": cases})
print(json.dumps({"tests": xml.tests, "failures": xml.failures, "skipped": xml.skipped,
                  "errors": xml.errors, "suites": suites}))
)PY";

// One stored record together with what the report must make of it. The fields from host to message
// are copied into a ResultRecord; expected and unit are never stored and serve the checks alone.
// Because the counts and lookups are worked out from the table, a new row needs its last two
// fields right, and an added open row also changes the suite time worked out below.
struct Row {
    const char* host;
    const char* file;
    const char* command;
    const char* result; // "" for an open row
    const char* verify;
    const char* label;
    const char* serial;
    const char* usbPort;
    const char* path;
    const char* message;
    const char* expected; // what the row counts as: passed, failure, skipped
    // In the table this is the first non-empty of label, serial, usbPort and path: label SN-0001
    // wins over serial A600, a row with only a port and a path is named 1-1.4, and one with a path
    // alone /dev/ttyACM0.
    const char* unit;     // the test case's name
};

// One row of every kind, on two stations and two files; device text with markup and a control
// character in it.
const Row kRows[] = {
    {"line-1", "1808D   .KRV", "station", "accepted", "", "SN-0001", "A600", "1-1.2", "/dev/ttyUSB0", "",
     "passed", "SN-0001"},
    {"line-1", "1808D   .KRV", "station", "accepted", "back", "", "A601", "1-1.3", "/dev/ttyUSB1", "",
     "passed", "A601"},
    {"line-1", "1808D   .KRV", "station", "refused", "", "", "", "1-1.4", "/dev/ttyUSB2",
     "the device refused: ?REFUSED <b>&amp;\"card\"]]> \x1b[2J", "failure", "1-1.4"},
    {"line-1", "1808D   .KRV", "station", "no-answer", "", "", "", "", "/dev/ttyACM0", "", "failure",
     "/dev/ttyACM0"},
    {"line-1", "1808D   .KRV", "station", "accepted", "not-back", "", "A602", "", "/dev/ttyUSB3",
     "did not answer again within 120 s", "failure", "A602"},
    {"line-1", "1808D   .KRV", "station", "not-back", "", "", "A603", "", "/dev/ttyUSB3", "", "failure",
     "A603"},
    {"line-1", "1808D   .KRV", "station", "accepted", "not-checked", "", "A604", "", "/dev/ttyUSB4", "",
     "skipped", "A604"},
    {"line-1", "1808D   .KRV", "station", "already-updated", "", "", "A600", "", "/dev/ttyUSB0", "",
     "skipped", "A600"},
    {"line-1", "1808D   .KRV", "station", "held", "", "", "A605", "", "/dev/ttyUSB5", "", "skipped", "A605"},
    {"line-1", "1808D   .KRV", "station", "interrupted", "", "", "A606", "", "/dev/ttyUSB6", "", "skipped",
     "A606"},
    {"line-1", "1808D   .KRV", "station", "cut-off", "", "", "A607", "", "/dev/ttyUSB7", "", "skipped",
     "A607"},
    {"line-1", "1808D   .KRV", "station", "", "", "", "A608", "", "/dev/ttyUSB8", "", "skipped", "A608"},
    {"line-1", "A000    .KRV", "update", "cannot-open", "", "", "", "", "/dev/ttyUSB9", "Permission denied",
     "failure", "/dev/ttyUSB9"},
    {"line-2", "1808D   .KRV", "station", "accepted", "", "<unit & \"7\">", "", "", "/dev/ttyUSB0", "",
     "passed", "<unit & \"7\">"},
    {"line-2", "", "dir", "listed", "", "", "B100", "", "/dev/ttyUSB1", "", "skipped", "B100"},
};

// An empty literal gives an empty string, so isEmpty() on the result tells an open row from an
// ended one.
QString Text(const char* s) {
    return QString::fromUtf8(s);
}

// The store's own counts, read with SQL of the test's own: rows by station and file.
std::map<std::pair<QString, QString>, int> StoreRows(const QString& store) {
    std::map<std::pair<QString, QString>, int> rows;
    {
        // The connection and its query live in this inner block because Qt wants no QSqlDatabase
        // or QSqlQuery still using a connection when removeDatabase() drops its name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("junit-peek"));
        db.setDatabaseName(store);
        // Connect options take effect only when set before open(). Read-only means this look at
        // the store cannot create or change it.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            // Should the open or the query fail, the map stays empty, and the caller's comparison
            // with the number of suites fails. With kRows there are four groups: 12 rows for
            // line-1 with 1808D, and one each for line-1 with A000, line-2 with 1808D and line-2
            // with no file.
            if (q.exec(QStringLiteral("SELECT host, file, count(*) FROM results GROUP BY host, file")))
                while (q.next())
                    rows[{q.value(0).toString(), q.value(1).toString()}] = q.value(2).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("junit-peek"));
    return rows;
}

// Writes kRows into a fresh store, has the program export it, lets junitparser read the export,
// and compares that reading with both the table and the SQL counts. A failed ASSERT ends the test
// at once where later steps would have nothing to work on; the EXPECTs go on, so one run shows
// several differences.
TEST(HistoryJunit, AJUnitParserReadsTheStoresCountsFailuresAndSkips) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.filePath("results.sqlite");
    {
        QString error;
        // The store object belongs to this block and is gone before the program opens the same
        // file.
        const std::unique_ptr<ResultStore> s = ResultStore::Open(store, &error);
        ASSERT_TRUE(s) << error.toStdString();
        // Starting an hour back keeps the 15 rows, ten seconds apart, in the past. Each gets an
        // end 2.5 s after its start, the figure the time checks below rest on.
        QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
        for (const Row& row : kRows) {
            ResultRecord r;
            r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            r.command = Text(row.command);
            r.started = at;
            r.ended = at.addMSecs(2500);
            at = at.addSecs(10);
            r.host = Text(row.host);
            r.file = Text(row.file);
            r.result = Text(row.result);
            r.verify = Text(row.verify);
            r.label = Text(row.label);
            r.usbSerial = Text(row.serial);
            r.usbPort = Text(row.usbPort);
            r.path = Text(row.path);
            r.identity = QStringLiteral("path:") + r.path;
            r.message = Text(row.message);
            // A row without a result is only begun, never written as ended. It stands for an
            // attempt still open, and the report must give it as skipped with no time, although
            // r.ended is filled in here too.
            if (r.result.isEmpty())
                ASSERT_TRUE(s->Begin(r, &error)) << error.toStdString();
            else
                ASSERT_TRUE(s->Write(r, &error)) << error.toStdString();
        }
    }

    CliStart start;
    // The reader takes a file by path, so standard output goes straight to one. done.out therefore
    // holds nothing here, while done.err still explains a failed run.
    start.outputFile = dir.filePath("history.xml");
    CliProcess history({"history", "--results", store, "--junit"}, start);
    const CliResult done = history.Wait(30000);
    ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
    QProcess reader;
    // The system's interpreter comes first because Debian's package installs junitparser for that
    // one; another python3 earlier on PATH may not find the module.
    const QString python = QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : "python3";
    // With -c, Python puts "-c" in sys.argv[0], so the path arrives as the sys.argv[1] that the
    // script opens.
    reader.start(python, {"-c", QString::fromUtf8(kReader), dir.filePath("history.xml")});
    ASSERT_TRUE(reader.waitForFinished(30000));
    const QByteArray readerErr = reader.readAllStandardError();
    // A missing junitparser module ends the script with a non-zero code, hence the package name in
    // the failure text.
    ASSERT_EQ(reader.exitCode(), 0) << "junitparser (Debian: python3-junitparser): "
                                    << readerErr.toStdString();
    // Output that is not JSON gives an empty object rather than an error, which the next assertion
    // catches.
    const QJsonObject parsed = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    ASSERT_FALSE(parsed.isEmpty()) << readerErr.toStdString();

    // The totals and every suite's counts, as the parser reads them, against the rows.
    std::map<std::pair<QString, QString>, std::map<QString, int>> expected; // (host, file) -> outcome -> n
    int failures = 0, skipped = 0;
    for (const Row& row : kRows) {
        ++expected[{Text(row.host), Text(row.file)}][Text(row.expected)];
        // Each comparison adds 0 or 1. The table comes to 5 failures and 7 skips in 15 rows; the
        // other 3 passed.
        failures += Text(row.expected) == u"failure";
        skipped += Text(row.expected) == u"skipped";
    }
    constexpr int kRowCount = static_cast<int>(std::size(kRows));
    EXPECT_EQ(parsed["tests"].toInt(), kRowCount);
    EXPECT_EQ(parsed["failures"].toInt(), failures);
    EXPECT_EQ(parsed["skipped"].toInt(), skipped);
    EXPECT_EQ(parsed["errors"].toInt(), 0);
    const std::map<std::pair<QString, QString>, int> stored = StoreRows(store);
    const QJsonArray suites = parsed["suites"].toArray();
    ASSERT_EQ(suites.size(), static_cast<qsizetype>(stored.size()));
    // Result and verify are part of the key, so a case is found only if its properties match its
    // row too, as in "A602|accepted|not-back". Two rows with the same three values would overwrite
    // each other here. The pointers stay good because kRows is static.
    std::map<QString, const Row*> rowOfUnit;
    for (const Row& row : kRows)
        rowOfUnit[Text(row.unit) + u'|' + Text(row.result) + u'|' + Text(row.verify)] = &row;
    int cases = 0;
    for (const QJsonValue& v : suites) {
        const QJsonObject suite = v.toObject();
        const QJsonObject props = suite["props"].toObject();
        // A missing property reads as an empty string, which equals the empty file name of the
        // "dir" row.
        const std::pair<QString, QString> key{props["station"].toString(), props["file"].toString()};
        SCOPED_TRACE(suite["name"].toString().toStdString());
        // Must hold before the at() calls below, which throw on an unknown key.
        ASSERT_TRUE(stored.contains(key));
        EXPECT_EQ(suite["tests"].toInt(), stored.at(key)) << "the suite's count is not the store's";
        // operator[] adds a zero for an outcome the suite never had, so a suite with only passed
        // rows is checked against 0.
        EXPECT_EQ(suite["failures"].toInt(), expected[key]["failure"]);
        EXPECT_EQ(suite["skipped"].toInt(), expected[key]["skipped"]);
        const QJsonArray suiteCases = suite["cases"].toArray();
        EXPECT_EQ(suiteCases.size(), stored.at(key));
        const int open = key.first == u"line-1" && key.second.startsWith(u"1808D") ? 1 : 0; // no end, no time
        // For line-1 with 1808D that is 2.5 * (12 - 1) = 27.5 s.
        EXPECT_NEAR(suite["time"].toDouble(), 2.5 * (stored.at(key) - open), 1e-6);
        for (const QJsonValue& c : suiteCases) {
            ++cases;
            const QJsonObject tc = c.toObject();
            const QJsonObject tp = tc["props"].toObject();
            const QString unit = tc["name"].toString();
            SCOPED_TRACE(unit.toStdString());
            const auto found =
                rowOfUnit.find(unit + u'|' + tp["result"].toString() + u'|' + tp["verify"].toString());
            ASSERT_NE(found, rowOfUnit.end()) << "a case named by no unit";
            const Row& row = *found->second;
            EXPECT_EQ(tc["outcome"].toString(), Text(row.expected));
            EXPECT_EQ(tp["station"].toString(), Text(row.host));
            EXPECT_FALSE(tp["started"].toString().isEmpty());
            // The first character of result is the terminating zero only for the open row, which
            // must show 0 s.
            EXPECT_NEAR(tc["time"].toDouble(), *row.result ? 2.5 : 0.0, 1e-6);
            // Markup must come back exactly as the device sent it, so a literal "&amp;" stays
            // "&amp;". A row without a message gives its result as the reason: A603 has "not-back"
            // for both message and type.
            if (Text(row.expected) == u"failure") {
                // The reason as the device gave it; the one character XML cannot hold as its escape.
                const QString reason = *row.message
                                           ? Text(row.message).replace(u'\x1b', QStringLiteral("\\x1B"))
                                           : Text(row.result);
                EXPECT_EQ(tc["message"].toString(), reason);
                // The type is the result even where the verification decided the failure: A602 has
                // type "accepted".
                EXPECT_EQ(tc["type"].toString(), Text(row.result));
            }
        }
    }
    // The loop can only judge cases that are present; this total catches one left out.
    EXPECT_EQ(cases, kRowCount);
}

// Covers an export with nothing in it, then command lines that must end with exit code 2 and a
// message on standard error.
TEST(HistoryJunit, NoRecordsIsAnEmptyReportAndTheFormsExcludeEachOther) {
    QTemporaryDir dir;
    const QString store = dir.filePath("results.sqlite");
    {
        QString error;
        // Opening leaves a store without rows, and the returned object is released at once, before
        // the program runs.
        ASSERT_TRUE(ResultStore::Open(store, &error)) << error.toStdString();
    }
    CliProcess history({"history", "--results", store, "--junit"});
    const CliResult done = history.Wait(30000);
    ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_TRUE(done.out.contains("<testsuites name=\"tessaro-update history\" tests=\"0\" failures=\"0\" "
                                  "errors=\"0\" skipped=\"0\" time=\"0.000\"/>"))
        << done.out.toStdString();
    // The pairs put --junit both before and after the other form, so the refusal may not depend on
    // order.
    for (const QStringList& args :
         {QStringList{"history", "--junit", "--csv"}, QStringList{"history", "--json", "--junit"}}) {
        CliProcess wrong(args);
        const CliResult r = wrong.Wait(30000);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("--json, --csv and --junit exclude each other")) << r.err.toStdString();
    }
    CliProcess notHistory({"--simulate", "1", "dir", "--junit"});
    const CliResult r = notHistory.Wait(30000);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("--junit belong to the history command")) << r.err.toStdString();
}

} // namespace
