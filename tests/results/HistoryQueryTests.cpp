// The history query on a real SQLite store: each filter takes the rows it should, every value is bound
// (text that looks like SQL is only text), and the forms a reader gets.

#include <QJsonArray>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

#include "StoreFixture.h"
#include "results/HistoryForms.h"
#include "results/HistoryQuery.h"
#include "results/ResultStore.h"

namespace {

// Each test starts from a new temporary folder and a store holding the same five rows, written
// through ResultStore::Write. The tests then query by way of Serials, so a filter is run on the
// store's own connection, and what comes back is compared by serial alone.
class History : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        store_ = ResultStore::Open(dir_.filePath(QStringLiteral("results.sqlite")), &error);
        ASSERT_TRUE(store_) << error.toStdString();
        // The offset is fixed, so the first row is at 09:00 UTC whatever the time zone of the
        // machine, and the rows' times can be compared with a filter given in UTC.
        const QDateTime base =
            QDateTime::fromString(QStringLiteral("2026-03-04T10:00:00.000+01:00"), Qt::ISODateWithMs);
        // (serial, result, minutes after base, file, host, label)
        const std::vector<std::tuple<QString, QString, int, QString, QString, QString>> rows = {
            {"FT1200A", "accepted", 0, "1808D   .KRV", "line-1", "BOX-1"},
            {"FT1200B", "refused", 10, "1808D   .KRV", "line-1", ""},
            {"FT13_00", "no-answer", 20, "1809    .KRV", "line-2", ""},
            {"AB%X", "accepted", 60 * 24, "1809    .KRV", "line-2", ""},
            {"'; DROP TABLE results; --", "lost", 60 * 25, "1808D   .KRV", "line-3", ""},
        };
        // The rows are written oldest first, so the expected lists below can be read straight off
        // this table from top to bottom.
        for (const auto& [serial, result, minutes, file, host, label] : rows) {
            ResultRecord r = SampleRecord(serial, result, base.addSecs(minutes * 60));
            r.file = file;
            r.host = host;
            r.label = label;
            // A fatal failure in SetUp keeps the test body from running, so no filter is judged
            // against a half-filled table.
            ASSERT_TRUE(store_->Write(r, &error)) << error.toStdString();
        }
    }

    // Returns the serials in the order the query gave them. The failure check is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    QStringList Serials(const HistoryFilter& filter) {
        QList<ResultRecord> records;
        QString error;
        // Starts false, so a Read that never ran the callback counts as a failed query, not as an
        // empty answer.
        bool ok = false;
        store_->Read([&](QSqlDatabase& db) { ok = RunHistory(db, filter, &records, &error); });
        EXPECT_TRUE(ok) << error.toStdString();
        QStringList serials;
        for (const ResultRecord& r : records)
            serials.append(r.usbSerial);
        return serials;
    }

    // Declared before the store, so it is destroyed after it: the store is closed before its
    // folder is removed.
    QTemporaryDir dir_;
    std::unique_ptr<ResultStore> store_;
};

TEST_F(History, EachFilterTakesItsRows) {
    const auto at = [](const char* iso) {
        return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    };
    struct Case {
        const char* name;
        HistoryFilter filter;
        QStringList serials;
    };
    // Each filter is copied in with its expected serials, and f is set back to {} between cases so
    // that a case tests one condition, not the sum of those before it. Lists are compared with
    // their order.
    std::vector<Case> cases;
    const QStringList all{"FT1200A", "FT1200B", "FT13_00", "AB%X", "'; DROP TABLE results; --"};
    cases.push_back({"none", {}, all});
    HistoryFilter f;
    f.serial = QStringLiteral("FT12*");
    cases.push_back({"serial glob", f, {"FT1200A", "FT1200B"}});
    f = {};
    f.serial = QStringLiteral("FT13_00"); // "_" is a character, not LIKE's any-one
    cases.push_back({"underscore literal", f, {"FT13_00"}});
    f = {};
    // Each "?" stands for exactly one character: FT1200A fits as FT1, 2, 00, A, while FT13_00
    // fails at its "_", where the pattern wants a 0.
    f.serial = QStringLiteral("FT1?00?");
    cases.push_back({"question mark", f, {"FT1200A", "FT1200B"}});
    f = {};
    f.serial = QStringLiteral("AB%*"); // "%" is a character too
    cases.push_back({"percent literal", f, {"AB%X"}});
    f = {};
    // The identities here have the form serial:0403:6001:..., so only the label BOX-1 can match
    // this pattern.
    f.identity = QStringLiteral("BOX-*");
    cases.push_back({"label through identity", f, {"FT1200A"}});
    f = {};
    f.identity = QStringLiteral("serial:0403:6001:FT1200B");
    cases.push_back({"identity", f, {"FT1200B"}});
    f = {};
    // A row needs one of the listed results, and the answer stays in time order, not in the order
    // of this list.
    f.results = {QStringLiteral("accepted"), QStringLiteral("lost")};
    cases.push_back({"results", f, {"FT1200A", "AB%X", "'; DROP TABLE results; --"}});
    f = {};
    f.file = QStringLiteral("1809*");
    cases.push_back({"file", f, {"FT13_00", "AB%X"}});
    f = {};
    f.fileField = QStringLiteral("1808D   .KRV");
    cases.push_back({"file's name field", f, {"FT1200A", "FT1200B", "'; DROP TABLE results; --"}});
    f = {};
    f.fileField = QStringLiteral("1808d   .KRV"); // another file on a card: its own name field
    cases.push_back({"file's name field, exactly", f, {}});
    f = {};
    f.host = QStringLiteral("line-2");
    cases.push_back({"host", f, {"FT13_00", "AB%X"}});
    f = {};
    // 10:10 at +01:00 is 09:10 UTC: the offset counts.
    f.since = at("2026-03-04T09:10:00Z");
    // The span is 09:10 to 09:20 UTC. FT1200B lies exactly on its start and is taken; FT13_00, 20
    // minutes after the base, lies exactly on its end and is not. So since is inclusive and until
    // exclusive.
    f.until = at("2026-03-04T10:20:00+01:00");
    cases.push_back({"since and until", f, {"FT1200B"}});
    f = {};
    // The limit keeps the rows at 24 and 25 hours after the base, the newest two, and they still
    // come back oldest first.
    f.limit = 2;
    cases.push_back({"newest two, oldest first", f, {"AB%X", "'; DROP TABLE results; --"}});
    f = {};
    // Spliced into the statement, this text would make the condition true for every row; as a
    // bound value it is a serial that no row has.
    f.serial = QStringLiteral("' OR '1'='1");
    cases.push_back({"quote in a value", f, {}});
    f = {};
    // The leading "*" takes up the serial:0403:6001: part of the identity and the rest is matched
    // as plain text, which finds the one row with that serial.
    f.identity = QStringLiteral("*'; DROP TABLE results; --");
    cases.push_back({"statement in a value", f, {"'; DROP TABLE results; --"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Serials(c.filter), c.serials);
    }
    EXPECT_EQ(Serials({}).size(), all.size()); // the table is still there, whole
}

TEST(HistoryWhen, TheTimesAnOperatorTypes) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-04T12:00:00"), Qt::ISODate); // local
    struct Case {
        const char* text;
        QDateTime expected;
    };
    // The relative forms count back from the given now, not the clock: 8h is 04:00 the same day,
    // 2d is noon on 2 March. A bare date means the start of that local day, and text without an
    // offset is local time. Unknown words, month 13 and empty text must all give an invalid time.
    const std::vector<Case> cases = {
        {"2026-03-01", QDate(2026, 3, 1).startOfDay()},
        {"2026-03-01 05:06", QDateTime(QDate(2026, 3, 1), QTime(5, 6))},
        {"2026-03-01T05:06:07+02:00",
         QDateTime::fromString(QStringLiteral("2026-03-01T05:06:07+02:00"), Qt::ISODate)},
        {"today", QDate(2026, 3, 4).startOfDay()},
        {"yesterday", QDate(2026, 3, 3).startOfDay()},
        {"8h", now.addSecs(-8 * 3600)},
        {"2d", now.addDays(-2)},
        {"90m", now.addSecs(-90 * 60)},
        {"last week", {}},
        {"2026-13-01", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime got = ParseWhen(QString::fromLatin1(c.text), now);
        EXPECT_EQ(got.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            // Compared as instants, so a result that carries another offset for the same moment
            // still passes.
            EXPECT_EQ(got.toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch());
        }
    }
}

TEST(HistoryForms, CsvQuotesWhatNeedsItAndDisarmsFormulas) {
    ResultRecord r = SampleRecord(
        QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("accepted"),
        QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089+01:00"), Qt::ISODateWithMs));
    // The comma forces quoting here, while the serial and the label begin with "=" and "-", which
    // a spreadsheet would read as the start of a formula.
    r.message = QStringLiteral("a, b");
    r.label = QStringLiteral("-1+2");
    const QString csv = RecordsCsv({r});
    // Records end in CR LF, but the line break inside the note is a bare LF, so this split leaves
    // the record in one piece.
    const QStringList lines = csv.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3); // header, the record, and the empty rest after the last line end
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("record,command,started,ended,host,")));
    // An apostrophe goes in front of the "=", each inner quote is doubled, and the whole is
    // quoted. The commas at both ends show that this is the entire field.
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",\"'=HYPERLINK(\"\"x\"\")\","))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",\"a, b\","))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",\"'-1+2\","))) << lines[1].toStdString();
    // The note with a line break stays in its quoted field.
    EXPECT_TRUE(
        lines[1].contains(QStringLiteral("\"opened after 120 ms; note, with \"\"quotes\"\"\nand a line\"")))
        << lines[1].toStdString();

    const QJsonObject o = RecordJson(r);
    EXPECT_EQ(o[QStringLiteral("started")].toString(), IsoTime(r.started));
    // JSON carries the serial as it is, without the apostrophe that the CSV puts in front.
    EXPECT_EQ(o[QStringLiteral("usb_serial")].toString(), r.usbSerial);
    EXPECT_EQ(o[QStringLiteral("notes")].toArray().size(), 2);
    EXPECT_EQ(o[QStringLiteral("attempt")].toInt(), 2);
}

// A line says FAILED for a failure only: a device stopped by the operator, or an attempt cut off when
// its program ended, is no verdict on the device, as the station's tally counts it.
TEST(HistoryForms, ALineSaysFailedForAFailureOnly) {
    const QDateTime at =
        QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089+01:00"), Qt::ISODateWithMs);
    struct Case {
        const char* result;
        bool failed;
    };
    // An empty result is an attempt still open. It counts as a failure here and its line begins
    // "#4 FAILED (open) ".
    const Case cases[] = {{"accepted", false},    {"listed", false},  {"already-updated", false},
                          {"interrupted", false}, {"cut-off", false}, {"refused", true},
                          {"not-back", true},     {"held", true},     {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const QString line =
            RecordLine(SampleRecord(QStringLiteral("A600"), QString::fromLatin1(c.result), at));
        const QString shown = *c.result ? QString::fromLatin1(c.result) : QStringLiteral("(open)");
        // The space at the end makes the result match as a whole word, and a line that is no
        // failure must go from the number straight to its result.
        EXPECT_TRUE(line.startsWith(QStringLiteral("#4 ") +
                                    (c.failed ? QStringLiteral("FAILED ") : QString()) + shown + u' '))
            << line.toStdString();
    }
}

// The label has its own column: whatever it holds, the device's identity stays in its own.
TEST(HistoryForms, TheTableGivesTheLabelItsOwnColumn) {
    const QDateTime at =
        QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089+01:00"), Qt::ISODateWithMs);
    ResultRecord labelled = SampleRecord(QStringLiteral("FT1"), QStringLiteral("accepted"), at);
    labelled.label = QStringLiteral("BOX 7");
    ResultRecord bare = SampleRecord(QStringLiteral("FT2"), QStringLiteral("refused"), at);
    bare.label.clear();
    // Skipping empty parts drops the piece after a closing line break, leaving the header and two
    // rows.
    const QStringList lines = RecordsTable({labelled, bare}).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // The header's offsets are used to cut the rows, so the test holds only if every cell is
    // padded to its column.
    const qsizetype labelAt = lines[0].indexOf(QStringLiteral("LABEL"));
    const qsizetype deviceAt = lines[0].indexOf(QStringLiteral("DEVICE"));
    // indexOf gives -1 for a missing heading, so this also stops the test before a bad offset is
    // used.
    ASSERT_GT(labelAt, 0);
    ASSERT_GT(deviceAt, labelAt);
    EXPECT_EQ(lines[1].mid(labelAt, 5), QStringLiteral("BOX 7"));
    EXPECT_EQ(lines[2].mid(labelAt, 5).trimmed(), QString());
    // The second row has no label, and its device must still start at the same offset as in the
    // first.
    for (int i : {1, 2})
        EXPECT_TRUE(lines[i].mid(deviceAt).startsWith(QStringLiteral("serial:0403:6001:FT")))
            << lines[i].toStdString();
    EXPECT_EQ(RecordJson(labelled)[QStringLiteral("label")].toString(), QStringLiteral("BOX 7"));
}

} // namespace
