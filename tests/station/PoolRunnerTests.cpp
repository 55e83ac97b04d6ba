// The station's jobs as sessions of the pool: real sessions on simulated devices behind
// pseudo-terminals. Two runners may share one pool (update --verify's readers beside the update's own
// sessions): each hears of its own jobs only.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "EventLoop.h"
#include "QtPrinters.h"
#include "sim/TessaroSim.h"
#include "station/PoolRunner.h"

namespace {

std::unique_ptr<sim::TessaroSim> StartDevice() {
    auto device = std::make_unique<sim::TessaroSim>();
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
}

StationJob Job(int id, StationJob::Kind kind, const sim::TessaroSim& device, int portNo = 0) {
    StationJob job;
    job.id = id;
    job.kind = kind;
    job.portNo = portNo;
    job.facts.path = QString::fromStdString(device.SlavePath());
    job.facts.usb.serialNumber = QStringLiteral("S%1").arg(id);
    return job;
}

TEST(PoolRunner, JobsRunAsSessionsOfTheirWholeDeviceAndEachRunnerHearsOnlyItsOwn) {
    const auto a = StartDevice();
    const auto b = StartDevice();
    const auto c = StartDevice();
    SessionPool pool([](const QString&) {});
    SessionRequest update;
    update.kind = SessionRequest::Update;
    update.latest = true;
    std::map<int, DeviceReport> ofRunner, ofReader;
    std::map<int, int> shownAs; // the number each job's traffic was shown with
    PoolRunner runner(
        pool, update, [&](int id, const DeviceReport& r) { ofRunner[id] = r; },
        [&](const StationJob& job) {
            shownAs[job.id] = job.portNo;
            return SessionPool::TrafficObserver{};
        });
    PoolRunner reader(pool, SessionRequest{}, [&](int id, const DeviceReport& r) { ofReader[id] = r; });

    runner.Start(Job(1, StationJob::Run, *a, 4));
    runner.Start(Job(2, StationJob::ReadVersion, *b, 9));
    reader.Start(Job(1, StationJob::ReadVersion, *c)); // the same job id in another runner
    ASSERT_TRUE(RunUntil([&] { return ofRunner.size() == 2 && ofReader.size() == 1; }, 30000));
    RunFor(100);
    EXPECT_EQ(ofRunner.size(), 2u) << "a session of the other runner came to this one";
    EXPECT_EQ(ofReader.size(), 1u);

    EXPECT_EQ(ofRunner[1].result, DeviceResult::Accepted) << "a run job does what the command asks";
    EXPECT_EQ(ofRunner[2].result, DeviceResult::Listed) << "a version is read by a directory run";
    EXPECT_EQ(ofRunner[2].version, "2.10");
    EXPECT_EQ(ofReader[1].result, DeviceResult::Listed) << ofReader[1].message.toStdString();
    EXPECT_EQ(ofReader[1].path, QString::fromStdString(c->SlavePath()));
    EXPECT_EQ(ofRunner[1].identity.serialNumber, "S1");

    // Each report is born with the job's whole device: its number, path and identity.
    EXPECT_EQ(shownAs[1], 4);
    EXPECT_EQ(shownAs[2], 9);
    EXPECT_EQ(ofRunner[1].portNo, 4);
    EXPECT_EQ(ofRunner[2].portNo, 9);
    EXPECT_EQ(ofRunner[2].identity.serialNumber, "S2");
    EXPECT_EQ(ofReader[1].portNo, 0);
    runner.Start(Job(3, StationJob::ReadVersion, *a, 4));
    EXPECT_FALSE(runner.Step(3).isEmpty()) << "a running job has a step";
    runner.Stop(3);
    ASSERT_TRUE(RunUntil([&] { return ofRunner.count(3) > 0; }, 10000));
    EXPECT_EQ(ofRunner[3].result, DeviceResult::Interrupted);
    EXPECT_TRUE(runner.Step(3).isEmpty()) << "an ended job has none";
}

// A run job's port was just plugged in: a node that is not there yet, or not yet open to us, is waited
// for a moment instead of failing at once.
TEST(PoolRunner, ARunJobWaitsAMomentForAPortBeingSetUp) {
    const auto device = StartDevice();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SessionPool pool([](const QString&) {});
    std::map<int, DeviceReport> ended;
    PoolRunner runner(pool, SessionRequest{}, [&](int id, const DeviceReport& r) { ended[id] = r; });
    StationJob job = Job(1, StationJob::Run, *device);
    job.facts.path = folder.filePath(QStringLiteral("ttyUSB7"));
    runner.Start(job);
    RunFor(300);
    ASSERT_TRUE(QFile::link(QString::fromStdString(device->SlavePath()), job.facts.path));
    ASSERT_TRUE(RunUntil([&] { return ended.count(1) > 0; }, 20000));
    EXPECT_EQ(ended[1].result, DeviceResult::Listed) << ended[1].message.toStdString();
}

} // namespace
