// The page a station's metrics make: what is counted, how a device's words are written into labels,
// and that nothing a device says can grow it without bound.

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "metrics/StationMetrics.h"
#include "metrics/StationReadings.h"
#include "station/StationCore.h"

namespace {

QStringList Samples(const StationMetrics& m, const QString& name) {
    QStringList found;
    for (const QString& line : QString::fromUtf8(m.Page()).split(u'\n'))
        if (line.startsWith(name + u'{')) found.append(line);
    return found;
}

TEST(StationMetrics, CountsResultsByResultAndFileAndRunsByTheirStart) {
    StationMetrics m(QStringLiteral("line-3"), QStringLiteral("tessaro-update"), QStringLiteral("0.1"));
    StationJob run, verification;
    verification.kind = StationJob::ReadVersion;
    m.Started(run);
    m.Started(run); // a try again
    m.Started(verification);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1767225600250);
    m.Given(QStringLiteral("accepted"), QStringLiteral("1808D   .KRV"), at);
    m.Given(QStringLiteral("accepted"), QStringLiteral("1808D   .KRV"), at.addSecs(-60)); // older: no change
    m.Given(QStringLiteral("refused"), QStringLiteral("1808D   .KRV"), at.addSecs(-30));
    EXPECT_EQ(
        Samples(m, "tessaro_results_total"),
        QStringList({R"(tessaro_results_total{station="line-3",result="accepted",file="1808D   .KRV"} 2)",
                     R"(tessaro_results_total{station="line-3",result="refused",file="1808D   .KRV"} 1)"}));
    EXPECT_EQ(Samples(m, "tessaro_attempts_total"),
              QStringList{R"(tessaro_attempts_total{station="line-3"} 2)"});
    EXPECT_EQ(Samples(m, "tessaro_last_result_timestamp_seconds"),
              QStringList{R"(tessaro_last_result_timestamp_seconds{station="line-3"} 1767225600.250)"});
    EXPECT_EQ(
        Samples(m, "tessaro_build_info"),
        QStringList{R"(tessaro_build_info{station="line-3",program="tessaro-update",version="0.1"} 1)"});
    // No readings: the states are left out, not said as zero.
    EXPECT_TRUE(Samples(m, "tessaro_devices_in_progress").isEmpty());
    EXPECT_TRUE(Samples(m, "tessaro_store_can_record").isEmpty());
    EXPECT_TRUE(Samples(m, "tessaro_spool_results").isEmpty());
    // Every metric has its HELP and TYPE once.
    const QString page = QString::fromUtf8(m.Page());
    EXPECT_EQ(page.count("# TYPE tessaro_results_total counter\n"), 1);
    EXPECT_EQ(page.count("# TYPE tessaro_attempts_total counter\n"), 1);
    EXPECT_EQ(page.count("# TYPE tessaro_last_result_timestamp_seconds gauge\n"), 1);
}

TEST(StationMetrics, ReadingsAreReadForEachPage) {
    StationMetrics m(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("v"));
    int running = 2;
    std::optional<bool> store = true;
    std::optional<int> spool;
    m.SetReadings({[&] { return running; }, [&] { return store; }, [&] { return spool; }});
    EXPECT_EQ(Samples(m, "tessaro_devices_in_progress"),
              QStringList{R"(tessaro_devices_in_progress{station="s"} 2)"});
    EXPECT_EQ(Samples(m, "tessaro_store_can_record"),
              QStringList{R"(tessaro_store_can_record{station="s"} 1)"});
    EXPECT_TRUE(Samples(m, "tessaro_spool_results").isEmpty());
    running = 0;
    store = false;
    spool = 7;
    EXPECT_EQ(Samples(m, "tessaro_devices_in_progress"),
              QStringList{R"(tessaro_devices_in_progress{station="s"} 0)"});
    EXPECT_EQ(Samples(m, "tessaro_store_can_record"),
              QStringList{R"(tessaro_store_can_record{station="s"} 0)"});
    EXPECT_EQ(Samples(m, "tessaro_spool_results"), QStringList{R"(tessaro_spool_results{station="s"} 7)"});
    store.reset(); // --results none
    EXPECT_TRUE(Samples(m, "tessaro_store_can_record").isEmpty());
}

// A device's words (a file's name) and the station's name are data: quotes, backslashes, line feeds
// and placeholders stay what they are and cannot end the label or add a line.
TEST(StationMetrics, LabelValuesAreEscaped) {
    StationMetrics m(QStringLiteral("a\"b"), QStringLiteral("p"), QStringLiteral("v"));
    m.Given(QStringLiteral("accepted"), QStringLiteral("x\"} 99\nevil{a=\"1\\%1%2"),
            QDateTime::currentDateTime());
    const QStringList samples = Samples(m, "tessaro_results_total");
    ASSERT_EQ(samples.size(), 1);
    EXPECT_EQ(
        samples[0],
        R"(tessaro_results_total{station="a\"b",result="accepted",file="x\"} 99\nevil{a=\"1\\%1%2"} 1)");
    EXPECT_FALSE(QString::fromUtf8(m.Page()).contains("\nevil"));
}

TEST(StationMetrics, FilesPastTheMostSeriesAreCountedTogether) {
    StationMetrics m(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("v"));
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < StationMetrics::kMostSeries + 40; ++i)
        m.Given(QStringLiteral("accepted"), QStringLiteral("F%1").arg(i), now);
    m.Given(QStringLiteral("accepted"), QStringLiteral("F0"), now); // one counted apart goes on
    const QStringList samples = Samples(m, "tessaro_results_total");
    EXPECT_EQ(samples.size(), StationMetrics::kMostSeries + 1);
    EXPECT_TRUE(samples.contains(R"(tessaro_results_total{station="s",result="accepted",file="other"} 40)"));
    EXPECT_TRUE(samples.contains(R"(tessaro_results_total{station="s",result="accepted",file="F0"} 2)"));
}

} // namespace

namespace {

// The store's and the spool's states as both front ends read them from their recording.
TEST(StationReadings, TheStoreIsSaidAsItRecordsAndNotAtAllWithResultsNone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a store below a file cannot be made, even by root
    blocker.close();
    struct Case {
        QString results;
        std::optional<bool> canRecord;
    };
    for (const Case& c :
         {Case{QStringLiteral("none"), std::nullopt}, Case{dir.filePath("results.sqlite"), true},
          Case{dir.filePath("not-a-folder/results.sqlite"), false}}) {
        SCOPED_TRACE(c.results.toStdString());
        QString error;
        const std::unique_ptr<RunRecording> recording = RunRecording::Open(
            c.results, QStringLiteral("test"), [](const QString&) {}, &error);
        ASSERT_TRUE(recording) << error.toStdString();
        const StationMetrics::Readings r = RecordingReadings(*recording, [] { return 3; });
        EXPECT_EQ(r.devicesInProgress(), 3);
        EXPECT_EQ(r.storeCanRecord(), c.canRecord);
        EXPECT_EQ(r.spoolWaiting(), std::nullopt) << "no fleet's server, no spool";
    }
}

} // namespace
