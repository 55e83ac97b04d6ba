// What names a unit: the station remembers units (a label, a USB serial number), never places, and a
// label scanned for the next device is that device's whatever becomes of it. Fake sessions, a
// hand-moved clock and a fake memory of earlier runs.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "station/StationCore.h"

namespace {

class Runner : public SessionRunner {
public:
    void Start(const StationJob& job) override { started.push_back(job); }
    void Stop(int) override {}
    std::vector<StationJob> started;
};

// A port on USB port `usbPort` (none: a path only), through an adapter with `serial` (none: without one).
PortFacts Port(const QString& path, const QString& serial, const QString& usbPort) {
    PortFacts f;
    f.path = path;
    f.sysName = path.section(u'/', -1);
    f.canonicalPath = path;
    if (!usbPort.isEmpty() || !serial.isEmpty()) {
        f.usb.vendorId = QStringLiteral("0403");
        f.usb.productId = QStringLiteral("6001");
    }
    f.usb.serialNumber = serial;
    f.usb.usbPort = usbPort;
    return f;
}

DeviceReport Report(DeviceResult result, const QString& version = QStringLiteral("2.10")) {
    DeviceReport r;
    r.result = result;
    r.version = version;
    return r;
}

struct Bench {
    explicit Bench(StationSettings settings = {}) {
        settings.recall = [this](const QString& key) -> std::optional<StationRecall> {
            asked.push_back(key);
            const auto found = records.find(key);
            if (found == records.end()) return std::nullopt;
            return found->second;
        };
        core = std::make_unique<StationCore>(
            std::move(settings), runner, [this] { return now; },
            [this](const StationResult& r) { results.push_back(r); });
    }
    static Bench By(UnitRule rule) {
        StationSettings s;
        s.unitBy = rule;
        return Bench(std::move(s));
    }
    // Plugs `facts` in and ends the run it starts (if it starts one) with `report`.
    void PlugAndEnd(const PortFacts& facts, const DeviceReport& report) {
        const size_t before = runner.started.size();
        core->PortAdded(facts);
        if (runner.started.size() > before) core->SessionFinished(runner.started.back().id, report);
    }
    QStringList Names() const {
        QStringList names;
        for (const StationResult& r : results)
            names.append(ResultName(r.report.result));
        return names;
    }

    double now = 1000;
    Runner runner;
    std::map<QString, StationRecall> records;
    std::vector<QString> asked;
    std::unique_ptr<StationCore> core;
    std::vector<StationResult> results;
};

StationRecall Recalled(StationRecall::Kind kind, const QString& versionAfter = {}) {
    StationRecall r;
    r.kind = kind;
    r.ageMs = 60e3;
    r.when = QStringLiteral("2026-03-04T05:06:07.089+01:00");
    r.record = QStringLiteral("rec-1");
    r.versionAfter = versionAfter;
    return r;
}

// Two units, one after the other, at the same place: the second is run unless its identity names the
// unit the first was.
TEST(StationUnits, ANewUnitWhereAPassedOneWasIsRunUnlessItsIdentityNamesThatUnit) {
    struct Case {
        const char* name;
        UnitRule rule;
        PortFacts first, second;
        const char* second_result; // nullptr: run
        const char* identity;      // what the lines are recorded under
        const char* rule_name;
    };
    const QString path = QStringLiteral("/dev/ttyUSB0");
    const std::vector<Case> cases = {
        {"a USB port without a serial number names a slot", UnitRule::Serial, Port(path, {}, "1-1.2"),
         Port(path, {}, "1-1.2"), nullptr, "usb-port:1-1.2", "USB port"},
        {"a path names a slot", UnitRule::Serial, Port(path, {}, {}), Port(path, {}, {}), nullptr,
         "path:/dev/ttyUSB0", "path"},
        {"a serial number names the unit", UnitRule::Serial, Port(path, "A1", "1-1.2"),
         Port(QStringLiteral("/dev/ttyUSB3"), "A1", "1-1.4"), "already-updated", "serial:0403:6001:A1",
         "serial number"},
        {"another serial number at the same place is another unit", UnitRule::Serial,
         Port(path, "A1", "1-1.2"), Port(path, "B2", "1-1.2"), nullptr, nullptr, "serial number"},
        {"by place, a serial number is the adapter's and names nothing", UnitRule::Place,
         Port(path, "A1", "1-1.2"), Port(path, "A1", "1-1.2"), nullptr, "usb-port:1-1.2", "USB port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b = Bench::By(c.rule);
        b.PlugAndEnd(c.first, Report(DeviceResult::Accepted));
        b.core->PortRemoved(c.first.path);
        b.now += 5000;
        b.PlugAndEnd(c.second, Report(DeviceResult::Accepted));
        ASSERT_EQ(b.results.size(), 2u);
        EXPECT_EQ(b.Names()[1], c.second_result ? QString::fromLatin1(c.second_result) : "accepted");
        EXPECT_EQ(b.runner.started.size(), c.second_result ? 1u : 2u);
        if (c.identity) {
            EXPECT_EQ(b.results[1].identity.key, c.identity);
        }
        EXPECT_EQ(RuleName(b.results[1].identity.rule), c.rule_name);
        EXPECT_EQ(b.core->Remembered(), b.results[1].identity.NamesUnit() ? (c.second_result ? 1 : 2) : 0)
            << "a place is remembered as a unit";
    }
}

// What the records of earlier runs say of a place: that a unit passed there says nothing of the one
// plugged there now; that an attempt there was cut off as its update went out holds the place (the
// half-updated unit may be the one plugged in).
TEST(StationUnits, TheRecordsOfAPlaceHoldItAfterACutOffAndNeverSkipIt) {
    const PortFacts slot = Port(QStringLiteral("/dev/ttyUSB0"), {}, QStringLiteral("1-1.2"));
    {
        Bench b;
        b.records[QStringLiteral("usb-port:1-1.2")] = Recalled(StationRecall::Updated);
        b.core->PortAdded(slot);
        EXPECT_EQ(b.runner.started.size(), 1u) << "a new unit where an updated one was is not run";
    }
    {
        Bench b;
        b.records[QStringLiteral("usb-port:1-1.2")] = Recalled(StationRecall::CutOff);
        b.core->BindLabel(QStringLiteral("U-1"));
        b.core->PortAdded(slot);
        EXPECT_TRUE(b.runner.started.empty()) << "sent to a place whose last attempt was cut off";
        ASSERT_EQ(b.Names(), QStringList{"held"});
        EXPECT_TRUE(b.results[0].report.message.contains(QStringLiteral("held by its place (USB port)")))
            << b.results[0].report.message.toStdString();
        EXPECT_EQ(b.results[0].report.label, "U-1") << "the held device's label";
        // Pulled, and another device plugged there: held again, until the operator says.
        b.core->PortRemoved(slot.path);
        b.core->PortAdded(slot);
        EXPECT_EQ(b.Names(), (QStringList{"held", "held"}));
        EXPECT_TRUE(b.results[1].report.label.isEmpty()) << "the label was spent on the first";
    }
}

// A label scanned for "the next device plugged in" is the next device's, whatever becomes of it, and
// is then spent: it never reaches a later one.
TEST(StationUnits, ALabelForTheNextDeviceIsSpentOnItWhateverBecomesOfIt) {
    const PortFacts a1 = Port(QStringLiteral("/dev/ttyUSB0"), "A1", QStringLiteral("1-1.1"));
    const PortFacts b2 = Port(QStringLiteral("/dev/ttyUSB1"), "B2", QStringLiteral("1-1.2"));
    Bench b;
    b.PlugAndEnd(a1, Report(DeviceResult::Accepted));
    b.core->PortRemoved(a1.path);

    // A1 back: already updated, nothing sent; the label scanned before it is its own.
    b.core->BindLabel(QStringLiteral("U-7"));
    b.core->PortAdded(a1);
    ASSERT_EQ(b.Names(), (QStringList{"accepted", "already-updated"}));
    EXPECT_EQ(b.results[1].report.label, "U-7");
    EXPECT_TRUE(b.core->BoundLabels().isEmpty()) << "the label was not spent";

    // The next unit carries no label of someone else's.
    b.PlugAndEnd(b2, Report(DeviceResult::Accepted));
    ASSERT_EQ(b.results.size(), 3u);
    EXPECT_EQ(b.results[2].report.result, DeviceResult::Accepted);
    EXPECT_TRUE(b.results[2].report.label.isEmpty()) << "recorded on the unit after it";
    EXPECT_TRUE(b.runner.started.back().label.isEmpty());
}

// By label: a device plugged in waits for its scan and is sent nothing until then; the label names
// the unit, so the same label again is already updated; a scan for a slot whose adapter stays plugged
// (the units changed on its pins, no plug event) starts a run there.
TEST(StationUnits, ByLabelADeviceWaitsForItsScanAndAScanForAPluggedSlotStartsARun) {
    const PortFacts slot = Port(QStringLiteral("/dev/ttyUSB0"), "ADAPTER", QStringLiteral("1-1.2"));
    const PortFacts other = Port(QStringLiteral("/dev/ttyUSB1"), {}, QStringLiteral("1-1.3"));
    Bench b = Bench::By(UnitRule::Label);
    b.core->PortAdded(slot);
    b.core->PortAdded(other);
    EXPECT_TRUE(b.runner.started.empty()) << "sent to a device before its label was scanned";
    ASSERT_EQ(b.core->AwaitingLabel().size(), 2);
    EXPECT_TRUE(b.core->Idle());

    // A scan for the slot goes to the device waiting there.
    b.core->BindLabel(QStringLiteral("U-1"), QStringLiteral("1-1.2"));
    ASSERT_EQ(b.runner.started.size(), 1u);
    EXPECT_EQ(b.runner.started[0].facts.path, slot.path);
    EXPECT_EQ(b.runner.started[0].identity.key, "label:U-1");
    EXPECT_EQ(b.runner.started[0].Device().label, "U-1") << "the session's device names its unit";
    ASSERT_EQ(b.core->AwaitingLabel().size(), 1);
    b.core->SessionFinished(b.runner.started[0].id, Report(DeviceResult::Accepted));
    ASSERT_EQ(b.results.size(), 1u);
    EXPECT_EQ(b.results[0].identity.key, "label:U-1");
    EXPECT_EQ(b.results[0].report.label, "U-1");

    // The adapter stays plugged; the next unit is put on its pins and scanned.
    b.core->BindLabel(QStringLiteral("U-2"), QStringLiteral("1-1.2"));
    ASSERT_EQ(b.runner.started.size(), 2u) << "a scan for a plugged slot started nothing";
    EXPECT_EQ(b.runner.started[1].facts.path, slot.path);
    EXPECT_EQ(b.runner.started[1].identity.key, "label:U-2");
    // Scanned again while it runs: kept for the next device there, not a second run.
    b.core->BindLabel(QStringLiteral("U-3"), QStringLiteral("1-1.2"));
    EXPECT_EQ(b.runner.started.size(), 2u);
    b.core->SessionFinished(b.runner.started[1].id, Report(DeviceResult::Accepted));
    b.core->BindLabel({}, QStringLiteral("1-1.2"));

    // U-1 again on the slot: already updated, nothing sent.
    b.core->BindLabel(QStringLiteral("U-1"), QStringLiteral("1-1.2"));
    EXPECT_EQ(b.runner.started.size(), 2u);
    ASSERT_EQ(b.Names(), (QStringList{"accepted", "accepted", "already-updated"}));
    EXPECT_EQ(b.results[2].identity.key, "label:U-1");

    // A label for the next device goes to the one still waiting.
    b.core->BindLabel(QStringLiteral("U-9"));
    ASSERT_EQ(b.runner.started.size(), 3u);
    EXPECT_EQ(b.runner.started[2].facts.path, other.path);
    EXPECT_TRUE(b.core->AwaitingLabel().isEmpty());
    // Pulled while waiting: nothing left waiting, no line.
    b.core->PortAdded(Port(QStringLiteral("/dev/ttyUSB2"), {}, QStringLiteral("1-1.4")));
    b.core->PortRemoved(QStringLiteral("/dev/ttyUSB2"));
    EXPECT_TRUE(b.core->AwaitingLabel().isEmpty());
    EXPECT_EQ(b.results.size(), 3u);
}

// A USB serial number may be an adapter's: where the record holds the version the unit came back with,
// the device is asked its version first, and one that answers another is not that unit (or not as it
// left): it is run, and its line says why.
TEST(StationUnits, AUnitThatAnswersAnotherVersionThanItLeftWithIsRun) {
    const PortFacts adapter = Port(QStringLiteral("/dev/ttyUSB0"), "CABLE", QStringLiteral("1-1.2"));
    const QString key = QStringLiteral("serial:0403:6001:CABLE");
    struct Case {
        const char* name;
        DeviceReport answer;
        bool run;
    };
    const std::vector<Case> cases = {
        {"the version it left with", Report(DeviceResult::Listed, "2.11"), false},
        {"another version", Report(DeviceResult::Listed, "2.10"), true},
        {"no version at all", Report(DeviceResult::NoAnswer, {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.records[key] = Recalled(StationRecall::Updated, QStringLiteral("2.11"));
        b.core->BindLabel(QStringLiteral("U-5"));
        b.core->PortAdded(adapter);
        ASSERT_EQ(b.runner.started.size(), 1u);
        EXPECT_EQ(b.runner.started[0].kind, StationJob::CheckVersion);
        b.core->SessionFinished(b.runner.started[0].id, c.answer);
        if (!c.run) {
            EXPECT_EQ(b.runner.started.size(), 1u);
            ASSERT_EQ(b.Names(), QStringList{"already-updated"});
            EXPECT_EQ(b.results[0].report.label, "U-5");
            continue;
        }
        ASSERT_EQ(b.runner.started.size(), 2u);
        EXPECT_EQ(b.runner.started[1].kind, StationJob::Run);
        EXPECT_EQ(b.runner.started[1].label, "U-5");
        b.core->SessionFinished(b.runner.started[1].id, Report(DeviceResult::Accepted));
        ASSERT_EQ(b.Names(), QStringList{"accepted"});
        const StationResult& r = b.results[0];
        ASSERT_FALSE(r.report.notes.isEmpty());
        EXPECT_TRUE(r.report.notes[0].contains(QStringLiteral("not that unit (or not as it left)")))
            << r.report.notes[0].toStdString();
        EXPECT_TRUE(r.report.notes[0].contains(QStringLiteral("\"2.10\"")))
            << r.report.notes[0].toStdString();
    }
}

} // namespace
