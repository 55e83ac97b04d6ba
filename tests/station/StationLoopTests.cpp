// The station on an event loop: fed port events, sessions that end on the loop, the timer of the
// verification.

#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "EventLoop.h"
#include "FedDeviceEvents.h"
#include "station/StationLoop.h"

namespace {

// Sessions that end on the event loop with the result scripted for their path (a path without a
// script never ends by itself, as a hung device would not before its own time limit); a stopped one
// ends as interrupted.
class LoopRunner : public SessionRunner {
public:
    void Start(const StationJob& job) override {
        // Recorded before the script lookup, so sessions that never end still count in the tests'
        // session totals.
        started.push_back(job);
        const auto script = results.find(job.facts.path);
        if (script == results.end()) return;
        // Only a Run job gets its scripted result; other kinds ask whether the device is there. A
        // silent path still needs an entry in results, or the session returns above and never
        // ends.
        const DeviceResult result = job.kind == StationJob::Run    ? script->second
                                    : silent.count(job.facts.path) ? DeviceResult::NoAnswer
                                                                   : DeviceResult::Listed;
        // The result is fixed here, so a later change to silent affects only sessions started
        // afterwards. The id is copied because job is a reference that may be gone when the timer
        // fires.
        QTimer::singleShot(5, loop, [this, id = job.id, result] {
            DeviceReport r;
            r.result = result;
            r.version = QStringLiteral("2.10");
            loop->SessionFinished(id, r);
        });
    }
    void Stop(int id) override {
        stopped.push_back(id);
        // Even with 0 ms the report waits for the event loop, so Stop returns before the session
        // ends.
        QTimer::singleShot(0, loop, [this, id] {
            DeviceReport r;
            r.result = DeviceResult::Interrupted;
            loop->SessionFinished(id, r);
        });
    }

    // Set by the fixture after construction, since StationLoop needs the runner first; it must be
    // set before a session starts.
    StationLoop* loop = nullptr;
    std::map<QString, DeviceResult> results;
    std::set<QString> silent; // devices that do not answer again after an update
    std::vector<StationJob> started;
    std::vector<int> stopped;
};

PortFacts FactsOf(const DeviceEvent& e) {
    PortFacts f;
    f.path = e.path;
    f.sysName = e.sysName;
    // A port plugged in again yields the same serial, so ttyUSB0 is SN-ttyUSB0 both times and
    // counts as the same unit.
    f.usb.serialNumber = QStringLiteral("SN-") + e.sysName; // each its own unit
    return f;
}

// Source and runner are declared before the loop, so they outlive it on destruction. The result
// callback holds this, so the fixture must stay where it was built.
struct Loop {
    explicit Loop(StationSettings settings = {}) {
        loop = std::make_unique<StationLoop>(source, std::move(settings), runner, FactsOf,
                                             [this](const StationResult& r) { results.push_back(r); });
        runner.loop = loop.get();
    }
    QStringList Names() const {
        QStringList names;
        for (const StationResult& r : results)
            names.append(ResultName(r.report.result));
        return names;
    }
    FedDeviceEvents source;
    LoopRunner runner;
    std::unique_ptr<StationLoop> loop;
    std::vector<StationResult> results;
};

DeviceEvent Added(const char* name) {
    return {DeviceEvent::Added, QStringLiteral("/dev/") + QLatin1String(name), QLatin1String(name)};
}

TEST(StationLoop, PortsPresentAtStartAreTakenOnlyWhenAsked) {
    for (const bool existing : {false, true}) {
        Loop l;
        l.source.SetPresent({Added("ttyUSB0"), Added("ttyS0"), Added("ttyACM0")});
        QString error;
        ASSERT_TRUE(l.loop->Start(existing, &error));
        EXPECT_TRUE(l.source.Started());
        // Of the three ports present, ttyS0 gets no session, hence 2.
        EXPECT_EQ(l.runner.started.size(), existing ? 2u : 0u);
    }
}

TEST(StationLoop, PlugPullReplugOnTheLoop) {
    Loop l;
    l.runner.results = {{"/dev/ttyUSB0", DeviceResult::Accepted}};
    ASSERT_TRUE(l.loop->Start(false, nullptr));
    l.source.Feed(Added("ttyUSB0"));
    l.source.Feed(Added("ttyUSB1")); // never answers
    // The first update has to be accepted before the replug, or ttyUSB0 would not be known as
    // updated.
    ASSERT_TRUE(RunUntil([&] { return l.results.size() == 1; }));
    l.source.Feed({DeviceEvent::Removed, "/dev/ttyUSB0", {}});
    l.source.Feed(Added("ttyUSB0"));
    l.source.Feed({DeviceEvent::Removed, "/dev/ttyUSB1", {}});
    ASSERT_TRUE(RunUntil([&] { return l.results.size() == 3; }));
    EXPECT_EQ(l.Names(), (QStringList{"accepted", "already-updated", "lost"}));
    EXPECT_EQ(l.results[2].sequence, 3);
    // The replugged unit is reported from its earlier result without a third session.
    EXPECT_EQ(l.runner.started.size(), 2u);
}

TEST(StationLoop, TheVerificationRunsOnItsTimer) {
    StationSettings s;
    s.verify = true;
    s.verifyRetryMs = 10;
    s.verifyTimeoutMs = 200;
    Loop l(s);
    l.runner.results = {{"/dev/ttyUSB0", DeviceResult::Accepted}, {"/dev/ttyUSB1", DeviceResult::Accepted}};
    ASSERT_TRUE(l.loop->Start(false, nullptr));
    l.source.Feed(Added("ttyUSB0"));
    l.source.Feed(Added("ttyUSB1"));
    // ttyUSB1 never answers again; ttyUSB0 stays and answers.
    l.runner.silent = {"/dev/ttyUSB1"};
    ASSERT_TRUE(RunUntil([&] { return l.results.size() == 2; }));
    // Two updates and one question to each device make 4 sessions, so a fifth proves a repeat. A
    // retry of 10 ms within a limit of 200 ms leaves room for several.
    EXPECT_GT(l.runner.started.size(), 4u) << "the silent one was asked again and again";
    ASSERT_EQ(l.Names(), (QStringList{"accepted", "not-back"}));
    EXPECT_EQ(l.results[0].verify, StationResult::Back);
    EXPECT_EQ(l.results[0].facts.path, "/dev/ttyUSB0");
    EXPECT_EQ(l.results[1].facts.path, "/dev/ttyUSB1");
}

TEST(StationLoop, ShutdownEndsWhenTheLastSessionHasEnded) {
    Loop l;
    ASSERT_TRUE(l.loop->Start(false, nullptr));
    l.source.Feed(Added("ttyUSB0"));
    l.source.Feed(Added("ttyACM0"));
    bool stopped = false;
    QObject::connect(l.loop.get(), &StationLoop::Stopped, [&] { stopped = true; });
    l.loop->Shutdown();
    // Neither port has a script, so both sessions end only through Stop, whose reports need the
    // event loop to run.
    EXPECT_FALSE(stopped);
    ASSERT_TRUE(RunUntil([&] { return stopped; }));
    EXPECT_EQ(l.Names(), (QStringList{"interrupted", "interrupted"}));
    // A port added after the shutdown must not start a session, so the count stays at 2.
    l.source.Feed(Added("ttyUSB3"));
    EXPECT_EQ(l.runner.started.size(), 2u);
}

} // namespace
