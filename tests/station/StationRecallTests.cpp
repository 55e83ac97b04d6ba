// The station's memory from its records: what an earlier run recorded decides, with a fake recall and a
// hand-moved clock.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "station/StationCore.h"

namespace {

// Only records what the core starts. No session ends by itself here: a test that wants an end
// calls SessionFinished with the recorded id.
class Runner : public SessionRunner {
public:
    void Start(const StationJob& job) override { started.push_back(job); }
    void Stop(int) override {}
    std::vector<StationJob> started;
};

// Every adapter sits on the same path with the same vendor and product, so the serial number alone
// tells one device from another.
PortFacts Adapter(const QString& serial) {
    PortFacts f;
    f.path = QStringLiteral("/dev/ttyUSB0");
    f.sysName = QStringLiteral("ttyUSB0");
    f.canonicalPath = f.path;
    f.usb.vendorId = QStringLiteral("0403");
    f.usb.productId = QStringLiteral("6001");
    f.usb.serialNumber = serial;
    return f;
}

TEST(StationRecall, WhatTheRecordsSayDecidesWhetherADeviceIsRun) {
    constexpr double kHour = 3600e3;
    struct Case {
        const char* name;
        std::optional<StationRecall> recalled;
        // Without a value an update is remembered for good; with one, an update older than this
        // many milliseconds no longer keeps the device from being run.
        std::optional<double> forgetAfterMs;
        bool rerunCutOff;
        bool remember;      // an update station; a directory station remembers nothing
        const char* result; // nullptr: the device is run
    };
    StationRecall updated;
    updated.kind = StationRecall::Updated;
    updated.ageMs = kHour;
    updated.when = QStringLiteral("2026-03-04T05:06:07.089+01:00");
    updated.record = QStringLiteral("rec-updated");
    // The copy keeps the age of one hour, so the cut-off cases differ from the updated ones only
    // in kind and record name.
    StationRecall cut = updated;
    cut.kind = StationRecall::CutOff;
    cut.record = QStringLiteral("rec-cut");
    // The recorded age is one hour throughout. Against a window of 8 hours the update still
    // counts; against half an hour it has lapsed and the device is run. A cut-off run ignores the
    // window and is held until rerunCutOff is set.
    const std::vector<Case> cases = {
        {"nothing recorded", std::nullopt, std::nullopt, false, true, nullptr},
        {"updated, remembered for good", updated, std::nullopt, false, true, "already-updated"},
        {"updated, within the window", updated, 8 * kHour, false, true, "already-updated"},
        {"updated, past the window", updated, 0.5 * kHour, false, true, nullptr},
        {"cut off: held", cut, std::nullopt, false, true, "held"},
        {"cut off, even past the window: held", cut, 0.5 * kHour, false, true, "held"},
        {"cut off, the operator says run it", cut, std::nullopt, true, true, nullptr},
        {"a directory station runs every device", updated, std::nullopt, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runner runner;
        std::vector<StationResult> results;
        QStringList asked;
        StationSettings settings;
        settings.forgetAfterMs = c.forgetAfterMs;
        settings.rerunCutOff = c.rerunCutOff;
        settings.remember = c.remember;
        // The same answer is given for whichever key is asked, and the keys are kept so that the
        // form of the serial key can be checked below.
        settings.recall = [&](const QString& key) {
            asked.append(key);
            return c.recalled;
        };
        // The clock stands still at 5000 ms, far less than the hour of the record, so the age has
        // to come from ageMs and not from this clock.
        StationCore core(
            settings, runner, [] { return 5000.0; }, [&](const StationResult& r) { results.push_back(r); });
        core.PortAdded(Adapter(QStringLiteral("A600XYZ")));
        if (c.result) {
            EXPECT_TRUE(runner.started.empty());
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(ResultName(results[0].report.result).toStdString(), c.result);
            // Reading recalled is sound here because each case with an expected result also has a
            // record. The message must name that record, so that the operator can look it up.
            EXPECT_TRUE(results[0].report.message.contains(c.recalled->record))
                << results[0].report.message.toStdString();
            EXPECT_TRUE(results[0].report.message.contains(QStringLiteral("nothing was sent")));
        } else {
            EXPECT_EQ(runner.started.size(), 1u);
            EXPECT_TRUE(results.empty());
        }
        if (c.remember) {
            EXPECT_TRUE(asked.contains(QStringLiteral("serial:0403:6001:A600XYZ")))
                << asked.join(' ').toStdString();
        }
    }
}

// What this station updated itself is known without asking the records again, and its window counts.
TEST(StationRecall, ThisStationsOwnUpdatesComeFirst) {
    Runner runner;
    std::vector<StationResult> results;
    int asked = 0;
    double now = 1000;
    StationSettings settings;
    settings.forgetAfterMs = 60e3;
    settings.recall = [&](const QString&) {
        // The records never know the device, so an already-updated verdict can only come from what
        // the core remembers of its own session.
        ++asked;
        return std::optional<StationRecall>{};
    };
    StationCore core(
        settings, runner, [&] { return now; }, [&](const StationResult& r) { results.push_back(r); });
    core.PortAdded(Adapter(QStringLiteral("B1")));
    ASSERT_EQ(runner.started.size(), 1u);
    DeviceReport accepted;
    accepted.result = DeviceResult::Accepted;
    core.SessionFinished(runner.started[0].id, accepted);
    // Taken after the first run, since asking the records about a device not seen before is
    // allowed; only the second plug must add nothing.
    const int askedBefore = asked;
    now += 1000;
    core.PortAdded(Adapter(QStringLiteral("B1")));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].report.result, DeviceResult::AlreadyUpdated);
    EXPECT_EQ(asked, askedBefore);
    // The update ended at 1000 and the clock now reads 63000, so 62 s have passed against a window
    // of 60 s.
    now += 61e3; // past the window: run again
    core.PortAdded(Adapter(QStringLiteral("B1")));
    EXPECT_EQ(runner.started.size(), 2u);
}

} // namespace
