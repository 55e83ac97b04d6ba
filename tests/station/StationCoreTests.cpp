// The station's decisions against fed port events, a fake runner and a hand-moved clock.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "station/StationCore.h"
#include "station/StationForms.h"

namespace {

// Records what the station asks; the test ends the jobs.
class FakeRunner : public SessionRunner {
public:
    // The job is copied and left open: nothing ends it here, so the core counts it as running
    // until the test passes its id to SessionFinished. That is how a test picks the order in which
    // devices end and moves the clock in between.
    void Start(const StationJob& job) override { started.push_back(job); }
    // Only the id is noted. The core still waits for the end of a stopped job, so a test that
    // pulls a port or shuts down must also call SessionFinished before the line for that job
    // appears.
    void Stop(int id) override { stopped.push_back(id); }

    // Jobs stay in this list after they end, in the order they were started, so its size counts
    // the runs of the whole test. A test that loops over several stations clears it by hand.
    std::vector<StationJob> started;
    std::vector<int> stopped;
};

// Vendor and product are the same for every adapter made here, so adapters differ by serial
// number: "A1" gives the key "serial:0403:6001:A1". Path and USB port are not part of that key,
// which lets a test move one adapter between nodes.
PortFacts Usb(const QString& path, const QString& serial, const QString& usbPort = QStringLiteral("1-1.1")) {
    PortFacts f;
    f.path = path;
    f.sysName = path.section(u'/', -1);
    f.canonicalPath = path;
    f.usb.vendorId = QStringLiteral("0403");
    f.usb.productId = QStringLiteral("6001");
    f.usb.serialNumber = serial;
    f.usb.usbPort = usbPort;
    return f;
}

// Fills in only the outcome and the version. The path, updateSent and the attempt keep their
// defaults, so a test that depends on the path or on updateSent sets it on the returned report.
// Passing {} as the version gives an empty one, as for a device that did not answer.
DeviceReport Report(DeviceResult result, const QString& version = QStringLiteral("2.10")) {
    DeviceReport r;
    r.result = result;
    r.version = version;
    // This text does not contain "went away", so when the test of a pulled port finds those words
    // in the result, they must have come from the core and not from the runner's report.
    if (result == DeviceResult::Interrupted) r.message = QStringLiteral("stopped while waiting for SD UPD");
    return r;
}

class Station : public ::testing::Test {
protected:
    // Replaces the core but keeps the clock, the runner's lists, the results and the notices, so
    // counts go on from an earlier station in the same test. The clock is read through the lambda
    // at the time of the call, so changing now is enough to move time for the core.
    void Make(StationSettings settings = {}) {
        core = std::make_unique<StationCore>(
            std::move(settings), runner, [this] { return now; },
            [this](const StationResult& r) { results.push_back(r); },
            [this](const QString& n) { notices.push_back(n); });
    }
    // A station that verifies each accepted device, within `timeoutMs`, asking every `retryMs`.
    void MakeVerifying(double timeoutMs = StationSettings{}.verifyTimeoutMs,
                       double retryMs = StationSettings{}.verifyRetryMs) {
        StationSettings s;
        s.verify = true;
        s.verifyTimeoutMs = timeoutMs;
        s.verifyRetryMs = retryMs;
        Make(std::move(s));
    }
    // The job last started on `path`.
    int JobOn(const QString& path) const {
        // Searched from the newest job back, because a path is used again when a device is
        // replugged or read for its version. Zero means that no job was started there, and tests
        // compare against it, so it must not be a real job id.
        for (auto it = runner.started.rbegin(); it != runner.started.rend(); ++it)
            if (it->facts.path == path) return it->id;
        return 0;
    }
    // The adapter A1 plugged on /dev/ttyUSB0 and its run ended with `report`.
    void PlugAndEnd(const DeviceReport& report) {
        // The clock does not move between plug and end, so with verification on, the time limit
        // counts from the value now had before this call. The port is still plugged in afterwards;
        // a test that wants it gone calls PortRemoved itself.
        core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
        core->SessionFinished(JobOn("/dev/ttyUSB0"), report);
    }
    // The names come in the order the results were reported, so one comparison checks the number
    // of lines, their order and their outcomes.
    QStringList ResultNames() const {
        QStringList names;
        for (const StationResult& r : results)
            names.append(ResultName(r.report.result));
        return names;
    }

    // Milliseconds, like the settings it is compared with. Time stands still unless a test changes
    // this, and a deadline that has passed is acted on when the core is next called, for example
    // through OnTime.
    double now = 1000;
    FakeRunner runner;
    // Declared after runner, so it is destroyed first and the runner it was given outlives it.
    std::unique_ptr<StationCore> core;
    std::vector<StationResult> results;
    std::vector<QString> notices;
};

TEST_F(Station, PlugRunsPullIsQuietReplugOfAnUpdatedDeviceIsAlreadyUpdated) {
    Make();
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    ASSERT_EQ(runner.started.size(), 1u);
    EXPECT_EQ(runner.started[0].kind, StationJob::Run);
    EXPECT_EQ(runner.started[0].identity.key, "serial:0403:6001:A1");
    EXPECT_TRUE(results.empty());

    now += 9000;
    core->SessionFinished(runner.started[0].id, Report(DeviceResult::Accepted));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].sequence, 1);
    EXPECT_EQ(results[0].report.result, DeviceResult::Accepted);
    // The session is given the whole device (its report is born with it): the USB identity rides along.
    EXPECT_EQ(runner.started[0].Device().identity.serialNumber, "A1");
    EXPECT_EQ(runner.started[0].Device().path, "/dev/ttyUSB0");
    EXPECT_EQ(results[0].verify, StationResult::NotAsked);

    core->PortRemoved("/dev/ttyUSB0");
    EXPECT_TRUE(runner.stopped.empty());
    EXPECT_EQ(results.size(), 1u);

    // The same adapter on another port (it re-enumerated): recognised by its serial number.
    now += 5000;
    core->PortAdded(Usb("/dev/ttyUSB3", "A1", "1-1.4"));
    EXPECT_EQ(runner.started.size(), 1u) << "an updated device was run again";
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].sequence, 2);
    EXPECT_EQ(results[1].report.result, DeviceResult::AlreadyUpdated);
    EXPECT_EQ(results[1].report.path, "/dev/ttyUSB3");
    EXPECT_EQ(results[1].report.identity.serialNumber, "A1");
    EXPECT_TRUE(results[1].report.message.contains("line 1")) << results[1].report.message.toStdString();

    const StationCore::Tally t = core->CurrentTally();
    EXPECT_EQ(t.passed, 1);
    EXPECT_EQ(t.failed, 0);
    EXPECT_EQ(t.alreadyUpdated, 1);
    EXPECT_TRUE(core->Idle());
}

// A port is shown with the number it got when a job first ran on it, for good; a line with no run of
// its own carries its port's number, or none when nothing ran there; past the last number, none.
TEST_F(Station, APortKeepsTheNumberItGotWhenItsFirstJobStarted) {
    Make();
    core->PortAdded(Usb("/dev/ttyUSB5", "A1"));
    core->PortAdded(Usb("/dev/ttyUSB2", "B2", "1-1.2"));
    ASSERT_EQ(runner.started.size(), 2u);
    EXPECT_EQ(runner.started[0].portNo, 1);
    EXPECT_EQ(runner.started[1].portNo, 2);
    core->SessionFinished(runner.started[0].id, Report(DeviceResult::Accepted));
    core->PortRemoved("/dev/ttyUSB5");
    core->PortAdded(Usb("/dev/ttyUSB5", "A1")); // already updated: no run, the port's number
    core->PortAdded(Usb("/dev/ttyUSB9", "A1")); // the same device where nothing ran: none
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].report.result, DeviceResult::AlreadyUpdated);
    EXPECT_EQ(results[1].report.portNo, 1);
    EXPECT_EQ(results[2].report.portNo, 0);
    core->PortAdded(Usb("/dev/ttyUSB9", "C3", "1-1.9")); // another device there: its first job
    ASSERT_EQ(runner.started.size(), 3u);
    EXPECT_EQ(runner.started[2].portNo, 3);

    for (int i = 3; i < 256; ++i)
        core->PortAdded(Usb(QStringLiteral("/dev/ttyACM%1").arg(i), QStringLiteral("N%1").arg(i),
                            QStringLiteral("2-%1").arg(i)));
    ASSERT_EQ(runner.started.size(), 256u);
    EXPECT_EQ(runner.started[254].portNo, 255);
    EXPECT_EQ(runner.started[255].portNo, 0) << "past the last number a port has none";
}

TEST_F(Station, TwentyPlugsWithinASecondAllStartAtOnceAndEndInAnyOrder) {
    Make();
    for (int i = 0; i < 20; ++i) {
        core->PortAdded(Usb(QStringLiteral("/dev/ttyUSB%1").arg(i), QStringLiteral("S%1").arg(i),
                            QStringLiteral("1-1.%1").arg(i)));
        now += 50;
    }
    // No job has ended yet at this point, so twenty starts show that the core sets no limit on how
    // many run side by side.
    ASSERT_EQ(runner.started.size(), 20u) << "a plug waited for another device";
    EXPECT_EQ(core->Running().size(), 20);
    // The slowest first: each line comes when its device ends, numbered in that order.
    for (int i = 19; i >= 0; --i)
        core->SessionFinished(runner.started[static_cast<size_t>(i)].id, Report(DeviceResult::Accepted));
    ASSERT_EQ(results.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(results[static_cast<size_t>(i)].sequence, i + 1);
        EXPECT_EQ(results[static_cast<size_t>(i)].facts.path, QStringLiteral("/dev/ttyUSB%1").arg(19 - i));
    }
    EXPECT_EQ(core->CurrentTally().passed, 20);
    EXPECT_EQ(core->Remembered(), 20);
}

TEST_F(Station, ASecondEventForARunningDeviceIsIgnored) {
    Make();
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->PortAdded(Usb("/dev/ttyUSB1", "A1")); // the same adapter seen on another node
    // The second event repeats the path and the third repeats only the serial number, so a running
    // device must be recognised by its identity as well as by its node. Two sessions on one
    // adapter would disturb each other. Both events leave a notice instead of a job.
    EXPECT_EQ(runner.started.size(), 1u);
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(Station, APortPulledMidRunIsLostAndRunsAgainWhenPluggedBack) {
    Make();
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->PortAdded(Usb("/dev/ttyUSB1", "B2", "1-1.2"));
    const int first = JobOn("/dev/ttyUSB0");
    core->PortRemoved("/dev/ttyUSB0");
    ASSERT_EQ(runner.stopped, std::vector<int>{first});
    core->SessionFinished(first, Report(DeviceResult::Interrupted));
    ASSERT_EQ(results.size(), 1u);
    // The runner can only say that it was stopped; the core knows that the stop came from a pull
    // and turns Interrupted into Lost. After Shutdown the same report stays Interrupted, because
    // there the operator caused it.
    EXPECT_EQ(results[0].report.result, DeviceResult::Lost);
    EXPECT_TRUE(results[0].report.message.contains("went away")) << results[0].report.message.toStdString();

    // The other device is untouched and still running.
    EXPECT_EQ(core->Running().size(), 1);
    core->SessionFinished(JobOn("/dev/ttyUSB1"), Report(DeviceResult::Accepted));
    EXPECT_EQ(ResultNames(), (QStringList{"lost", "accepted"}));

    // A lost device was not updated: plugged back, it runs again.
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    // Three starts: A1, B2 and A1 again. The lost run was not remembered as an update, so the plug
    // leads to a new run and not to an already-updated line.
    EXPECT_EQ(runner.started.size(), 3u);
    EXPECT_EQ(core->CurrentTally().failed, 1);
    EXPECT_EQ(core->CurrentTally().passed, 1);
}

TEST_F(Station, ASessionThatSawTheLossItselfKeepsItsOwnReport) {
    Make();
    PlugAndEnd(Report(DeviceResult::Lost));
    core->PortRemoved("/dev/ttyUSB0"); // the event comes after the session ended
    // The job has already ended, so the pull has nothing to stop, and it must not add a second
    // lost line for the same run.
    EXPECT_TRUE(runner.stopped.empty());
    EXPECT_EQ(ResultNames(), QStringList{"lost"});
}

TEST_F(Station, AnAcceptedUpdateStandsWhenThePortGoesAwayRightAfter) {
    Make();
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->PortRemoved("/dev/ttyUSB0");
    // The pull has already asked for a stop, but the device had taken the update before the
    // session ended. Only an interrupted session is turned into a lost one here; changing Accepted
    // as well would send the update again at the next plug, which the last lines check against.
    core->SessionFinished(JobOn("/dev/ttyUSB0"), Report(DeviceResult::Accepted));
    EXPECT_EQ(ResultNames(), QStringList{"accepted"});
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    EXPECT_EQ(ResultNames(), (QStringList{"accepted", "already-updated"}));
}

TEST_F(Station, ADeviceThatNeverAnswersFailsAloneAndIsTriedAgainWhenReplugged) {
    Make();
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->PortAdded(Usb("/dev/ttyUSB1", "B2", "1-1.2"));
    core->SessionFinished(JobOn("/dev/ttyUSB1"), Report(DeviceResult::Accepted));
    core->SessionFinished(JobOn("/dev/ttyUSB0"), Report(DeviceResult::NoAnswer, {}));
    EXPECT_EQ(ResultNames(), (QStringList{"accepted", "no-answer"}));
    core->PortRemoved("/dev/ttyUSB0");
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    EXPECT_EQ(runner.started.size(), 3u);
    // Only B2 is remembered. A device that gave no answer must not be, or its replug would be
    // dismissed as already updated.
    EXPECT_EQ(core->Remembered(), 1);
}

TEST_F(Station, AnUpdatedDeviceIsForgottenAfterTheGivenTime) {
    StationSettings s;
    s.forgetAfterMs = 60000;
    Make(s);
    PlugAndEnd(Report(DeviceResult::Accepted));
    // One millisecond before the limit the device is still known. The plug at this moment does not
    // extend the time: one millisecond later, exactly 60000 after the update, it is forgotten and
    // the next plug runs.
    now += 59999;
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    EXPECT_EQ(runner.started.size(), 1u);
    EXPECT_EQ(core->Remembered(), 1);
    now += 1;
    // Remembered() itself has to look at the clock, since no OnTime or port event comes between
    // the change of time and this call.
    EXPECT_EQ(core->Remembered(), 0);
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    EXPECT_EQ(runner.started.size(), 2u);
    EXPECT_EQ(ResultNames(), (QStringList{"accepted", "already-updated"}));
}

TEST_F(Station, ReadingOnlyRemembersNothing) {
    StationSettings s;
    s.remember = false;
    Make(s);
    PlugAndEnd(Report(DeviceResult::Listed));
    core->PortRemoved("/dev/ttyUSB0");
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    EXPECT_EQ(runner.started.size(), 2u);
}

TEST_F(Station, PortsTheMatcherDoesNotTakeAreLeftAlone) {
    StationSettings s;
    QString error;
    // With this pattern FT77 is taken and A1 is not. The built-in port has no USB facts at all, so
    // it has no serial number that could match.
    s.matcher = PortMatcher::Parse({QStringLiteral("serial=FT*")}, &error);
    ASSERT_TRUE(s.matcher) << error.toStdString();
    Make(s);
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->PortAdded(Usb("/dev/ttyUSB1", "FT77", "1-1.2"));
    PortFacts builtIn;
    builtIn.path = "/dev/ttyS0";
    builtIn.sysName = "ttyS0";
    core->PortAdded(builtIn);
    ASSERT_EQ(runner.started.size(), 1u);
    EXPECT_EQ(runner.started[0].facts.path, "/dev/ttyUSB1");
    // The ports not taken are said together, when asked.
    EXPECT_TRUE(notices.empty());
    core->SayNotTaken();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(
        notices[0].startsWith("2 ports not taken (they match none of: serial=FT*): /dev/ttyUSB0, /dev/ttyS0"))
        << notices[0].toStdString();
    // Saying the ports empties the list, so a second call with nothing new adds no notice.
    core->SayNotTaken();
    EXPECT_EQ(notices.size(), 1u);

    // The default takes USB serial adapters only, never a built-in port.
    Make();
    core->PortAdded(builtIn);
    // The one start is still the FT77 job of the first station, because Make() does not clear the
    // runner. The new station added none.
    EXPECT_EQ(runner.started.size(), 1u);
}

TEST_F(Station, ManyPortsNotTakenAreSaidInOneLineNamingAFew) {
    Make();
    for (int i = 0; i < 70; ++i) {
        PortFacts builtIn;
        builtIn.path = QStringLiteral("/dev/ttyS%1").arg(i);
        builtIn.sysName = QStringLiteral("ttyS%1").arg(i);
        core->PortAdded(builtIn);
    }
    core->SayNotTaken();
    ASSERT_EQ(notices.size(), 1u);
    // The count covers all 70 ports while only the first five are named, which leaves 65 for the
    // closing words. The line stays short however many built-in ports a machine has.
    EXPECT_TRUE(notices[0].startsWith("70 ports not taken (they match none of: "));
    EXPECT_TRUE(
        notices[0].endsWith(": /dev/ttyS0, /dev/ttyS1, /dev/ttyS2, /dev/ttyS3, /dev/ttyS4, and 65 more"))
        << notices[0].toStdString();
}

TEST_F(Station, VerifyReadsTheVersionWhenTheDeviceIsBackOnAnotherPort) {
    MakeVerifying(30000, 2000);
    PlugAndEnd(Report(DeviceResult::Accepted, "2.10"));
    EXPECT_TRUE(results.empty()) << "the line came before the device was checked";
    EXPECT_FALSE(core->Idle());
    ASSERT_TRUE(core->NextDeadline());
    EXPECT_DOUBLE_EQ(*core->NextDeadline(), now + 2000);

    // It restarts: gone, so the first attempt is not made; only the time limit is waited for.
    core->PortRemoved("/dev/ttyUSB0");
    now += 2000;
    core->OnTime();
    EXPECT_EQ(runner.started.size(), 1u);
    EXPECT_DOUBLE_EQ(*core->NextDeadline(), now - 2000 + 30000);

    // Back on another port: read at once.
    now += 3000;
    core->PortAdded(Usb("/dev/ttyUSB4", "A1", "1-1.3"));
    ASSERT_EQ(runner.started.size(), 2u);
    EXPECT_EQ(runner.started[1].kind, StationJob::ReadVersion);
    EXPECT_EQ(runner.started[1].facts.path, "/dev/ttyUSB4");
    EXPECT_FALSE(core->NextDeadline()) << "the attempt's end decides";

    core->SessionFinished(runner.started[1].id, Report(DeviceResult::Listed, "2.11"));
    ASSERT_EQ(results.size(), 1u);
    const StationResult& r = results[0];
    EXPECT_EQ(r.report.result, DeviceResult::Accepted);
    EXPECT_EQ(r.verify, StationResult::Back);
    EXPECT_EQ(r.versionBefore, "2.10");
    EXPECT_EQ(r.versionAfter, "2.11");
    EXPECT_EQ(r.facts.path, "/dev/ttyUSB4");
    EXPECT_TRUE(core->Idle());

    // Plugged again: the version it came back with is known, so it is asked first; answering the same,
    // it is that unit as it left, and nothing else is sent.
    core->PortAdded(Usb("/dev/ttyUSB4", "A1", "1-1.3"));
    ASSERT_EQ(runner.started.size(), 3u);
    EXPECT_EQ(runner.started[2].kind, StationJob::CheckVersion);
    core->SessionFinished(runner.started[2].id, Report(DeviceResult::Listed, "2.11"));
    EXPECT_EQ(runner.started.size(), 3u);
    EXPECT_EQ(ResultNames(), (QStringList{"accepted", "already-updated"}));
}

// The update command's use: devices it ran itself are handed over once accepted; plugged ports start
// nothing, they only tell where a device being verified came back.
TEST_F(Station, VerifyOfDevicesRunElsewhereTakesNoNewPort) {
    StationSettings s;
    s.verify = true;
    s.takeNew = false;
    s.remember = false;
    s.verifyTimeoutMs = 30000;
    Make(s);
    core->PortAdded(Usb("/dev/ttyUSB7", "Z9"));
    EXPECT_TRUE(runner.started.empty());
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(core->Idle());

    DeviceReport accepted = Report(DeviceResult::Accepted, "2.10");
    accepted.path = "/dev/ttyUSB0";
    accepted.file = "1808D   .KRV";
    // Takes the place of a run that ended inside the core: facts and report come from outside, and
    // from here on the device waits for its check like one the station updated itself.
    core->Verify(Usb("/dev/ttyUSB0", "A1"), accepted);
    core->Verify(Usb("/dev/ttyUSB1", "B2", "1-1.2"), accepted);
    EXPECT_FALSE(core->Idle());
    core->PortRemoved("/dev/ttyUSB0");
    now += 5000;
    core->PortAdded(Usb("/dev/ttyUSB5", "A1", "1-1.4")); // A1 is back elsewhere: read at once
    // (and B2, whose first attempt is due, is asked on its port)
    ASSERT_EQ(runner.started.size(), 2u);
    for (const StationJob& job : runner.started)
        EXPECT_EQ(job.kind, StationJob::ReadVersion);
    EXPECT_EQ(JobOn("/dev/ttyUSB0"), 0);
    ASSERT_NE(JobOn("/dev/ttyUSB5"), 0);
    core->SessionFinished(JobOn("/dev/ttyUSB5"), Report(DeviceResult::Listed, "2.11"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].verify, StationResult::Back);
    EXPECT_EQ(results[0].report.path, "/dev/ttyUSB0"); // the update's own report, where it ran
    EXPECT_EQ(results[0].report.file, "1808D   .KRV");
    EXPECT_EQ(results[0].versionAfter, "2.11");

    // B2 stayed on its port and never answers.
    core->SessionFinished(JobOn("/dev/ttyUSB1"), Report(DeviceResult::NoAnswer, {}));
    // NextDeadline is empty both when nothing is left to do and while an attempt runs. The body
    // therefore ends a running attempt at once, which brings back a deadline, so the loop stops
    // only when B2 has been reported.
    while (const auto next = core->NextDeadline()) {
        now = *next;
        core->OnTime();
        if (!core->Idle() && !core->NextDeadline()) { // an attempt runs: the device is silent
            EXPECT_EQ(runner.started.back().facts.path, "/dev/ttyUSB1");
            core->SessionFinished(runner.started.back().id, Report(DeviceResult::NoAnswer, {}));
        }
    }
    EXPECT_TRUE(core->Idle());
    EXPECT_EQ(ResultNames(), (QStringList{"accepted", "not-back"}));
    EXPECT_GE(runner.started.size(), 3u) << "B2 was asked again on its port";

    // Handed over while stopping: not checked, nothing started.
    core->Shutdown();
    const size_t startedBefore = runner.started.size();
    // After Shutdown a handed-over device still gets its line, at once and with its Accepted
    // result kept. Dropping it would lose an update that did happen.
    core->Verify(Usb("/dev/ttyUSB2", "C3"), accepted);
    EXPECT_EQ(runner.started.size(), startedBefore);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].verify, StationResult::NotChecked);
    EXPECT_EQ(results[2].report.result, DeviceResult::Accepted);
    EXPECT_TRUE(core->Idle());
}

TEST_F(Station, VerifyRetriesOnTheSamePortUntilTheDeviceAnswers) {
    MakeVerifying();
    PlugAndEnd(Report(DeviceResult::Accepted));
    for (int attempt = 0; attempt < 3; ++attempt) {
        now = *core->NextDeadline();
        core->OnTime();
        // The first start is the update itself, so the first check, with attempt 0, makes two. A
        // silent attempt leads to a new deadline and not to a result.
        ASSERT_EQ(runner.started.size(), static_cast<size_t>(2 + attempt));
        core->SessionFinished(runner.started.back().id, Report(DeviceResult::NoAnswer, {}));
    }
    EXPECT_TRUE(results.empty());
    now = *core->NextDeadline();
    core->OnTime();
    core->SessionFinished(runner.started.back().id, Report(DeviceResult::Listed, "2.10"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].verify, StationResult::Back);
    EXPECT_EQ(results[0].versionAfter, "2.10"); // the same version is reported as it is
}

TEST_F(Station, VerifyGivesNotBackWhenTheDeviceDoesNotReturnInTime) {
    MakeVerifying(30000);
    const double acceptedAt = now;
    PlugAndEnd(Report(DeviceResult::Accepted, "2.10"));
    core->PortRemoved("/dev/ttyUSB0");
    now = *core->NextDeadline();
    EXPECT_DOUBLE_EQ(now, acceptedAt + 30000);
    core->OnTime();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].report.result, DeviceResult::NotBack);
    EXPECT_EQ(results[0].verify, StationResult::NotBack);
    EXPECT_EQ(results[0].versionBefore, "2.10");
    EXPECT_EQ(core->CurrentTally().failed, 1);
    EXPECT_FALSE(core->NextDeadline());

    // Plugged again, it is verified, not dismissed: its version is read, and it is never sent the update
    // again by accident.
    now += 60000;
    core->PortAdded(Usb("/dev/ttyUSB1", "A1"));
    ASSERT_EQ(runner.started.size(), 2u);
    EXPECT_EQ(runner.started[1].kind, StationJob::ReadVersion);
    EXPECT_EQ(runner.started[1].facts.path, "/dev/ttyUSB1");
    core->SessionFinished(runner.started[1].id, Report(DeviceResult::Listed, "2.11"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].verify, StationResult::Back);
    EXPECT_EQ(results[1].report.result, DeviceResult::Accepted);
    EXPECT_EQ(results[1].versionBefore, "2.10");
    EXPECT_EQ(results[1].versionAfter, "2.11");
    EXPECT_TRUE(results[1].report.message.contains(QStringLiteral("reported not back (line 1)")))
        << results[1].report.message.toStdString();
    // Once back, it is an updated device like any other.
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    ASSERT_EQ(runner.started.size(), 3u);
    EXPECT_EQ(runner.started[2].kind, StationJob::CheckVersion);
    core->SessionFinished(runner.started[2].id, Report(DeviceResult::Listed, "2.11"));
    EXPECT_EQ(runner.started.size(), 3u);
    EXPECT_EQ(ResultNames(), (QStringList{"not-back", "accepted", "already-updated"}));
}

TEST_F(Station, ANotBackDeviceThatStillDoesNotAnswerWhenPluggedAgainIsNotBackAgain) {
    MakeVerifying(5000, 1000);
    PlugAndEnd(Report(DeviceResult::Accepted, "2.10"));
    core->PortRemoved("/dev/ttyUSB0");
    now = *core->NextDeadline();
    core->OnTime();
    ASSERT_EQ(ResultNames(), QStringList{"not-back"});
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    // The bound of ten attempts makes a station that does not settle fail the test instead of
    // looping forever. Normally the loop ends when the second result arrives at the time limit.
    for (int attempts = 0; attempts < 10 && results.size() < 2; ++attempts) {
        ASSERT_EQ(runner.started.back().kind, StationJob::ReadVersion);
        core->SessionFinished(runner.started.back().id, Report(DeviceResult::NoAnswer, QString()));
        // After the last attempt there may be no deadline left; then the clock stays where it is
        // and OnTime has nothing to do.
        if (const auto next = core->NextDeadline()) now = *next;
        core->OnTime();
    }
    EXPECT_EQ(ResultNames(), (QStringList{"not-back", "not-back"}));
    // Starts at 1 because job 0 is the update itself. Every later job must only read the version.
    for (size_t i = 1; i < runner.started.size(); ++i) {
        EXPECT_EQ(runner.started[i].kind, StationJob::ReadVersion);
    }
}

TEST_F(Station, AnAttemptStillRunningAtTheTimeLimitDecides) {
    MakeVerifying(5000, 4000);
    PlugAndEnd(Report(DeviceResult::Accepted));
    now += 4000;
    core->OnTime();
    ASSERT_EQ(runner.started.size(), 2u);
    // Accepted at 1000 with a limit of 5000, so time runs out at 6000. The attempt starts at 5000
    // and ends at 9500, and its answer still counts, because a device that is being read has
    // evidently come back.
    now += 4500; // past the limit while the attempt reads
    core->SessionFinished(runner.started.back().id, Report(DeviceResult::Listed, "2.11"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].verify, StationResult::Back);
}

TEST_F(Station, ShutdownStartsNothingNewStopsEveryJobAndReportsTheUnfinished) {
    MakeVerifying();
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->PortAdded(Usb("/dev/ttyUSB1", "B2", "1-1.2"));
    core->PortAdded(Usb("/dev/ttyUSB2", "C3", "1-1.3"));
    core->SessionFinished(JobOn("/dev/ttyUSB2"), Report(DeviceResult::Accepted)); // waits for its check

    core->Shutdown();
    // Two stops for three devices: C3 has no job while it waits for its check, so it is reported
    // during Shutdown itself as not checked. The other two keep the station from being idle until
    // their sessions end.
    EXPECT_EQ(runner.stopped.size(), 2u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].verify, StationResult::NotChecked);
    EXPECT_EQ(results[0].report.result, DeviceResult::Accepted);
    EXPECT_FALSE(core->Idle());

    core->PortAdded(Usb("/dev/ttyUSB5", "D4", "1-1.5"));
    EXPECT_EQ(runner.started.size(), 3u);

    core->SessionFinished(JobOn("/dev/ttyUSB0"), Report(DeviceResult::Interrupted));
    core->SessionFinished(JobOn("/dev/ttyUSB1"),
                          Report(DeviceResult::Accepted)); // answered before it stopped
    EXPECT_TRUE(core->Idle());
    EXPECT_EQ(ResultNames(), (QStringList{"accepted", "interrupted", "accepted"}));
    // B2 was accepted only after the shutdown. Its update counts as passed, but no version read is
    // started for it, as that would be a new job.
    EXPECT_EQ(results[2].verify, StationResult::NotChecked);
    // A device stopped by the operator is no failure of the device.
    EXPECT_EQ(core->CurrentTally().failed, 0);
    EXPECT_EQ(core->CurrentTally().stopped, 1);
    EXPECT_EQ(core->CurrentTally().passed, 2);
}

// Retries: only a failure before the update command went out is tried again by itself.
TEST_F(Station, OnlyFailuresBeforeTheUpdateCommandAreTriedAgain) {
    // One row of the table: how the session ended, whether the update command had gone out, and
    // whether a second attempt is expected. Both inputs matter: NoAnswer is retried before the
    // command and not after it, while Lost, NoCard and NotListed are not retried even before it.
    struct Case {
        DeviceResult result;
        bool updateSent;
        bool retried;
    };
    for (const Case c :
         {Case{DeviceResult::CannotOpen, false, true}, Case{DeviceResult::NoAnswer, false, true},
          Case{DeviceResult::CardBusy, false, true}, Case{DeviceResult::NoAnswer, true, false},
          Case{DeviceResult::Refused, true, false}, Case{DeviceResult::Lost, true, false},
          Case{DeviceResult::Lost, false, false}, Case{DeviceResult::NoCard, false, false},
          Case{DeviceResult::NotListed, false, false}, Case{DeviceResult::Accepted, true, false}}) {
        SCOPED_TRACE(ResultName(c.result).toStdString() + (c.updateSent ? " after the update command" : ""));
        // The cases share one fixture, so its lists are emptied by hand. Make() then gives a new
        // core, which knows nothing of A1 from the case before.
        runner.started.clear();
        results.clear();
        notices.clear();
        StationSettings s;
        s.retries = 1;
        Make(std::move(s));
        DeviceReport report = Report(c.result);
        report.updateSent = c.updateSent;
        PlugAndEnd(report);
        if (c.retried) {
            EXPECT_TRUE(results.empty()) << "a retried failure was reported before its last attempt";
            ASSERT_EQ(notices.size(), 1u);
            // The total is the first attempt plus the retries: 1 + 1 = 2.
            EXPECT_TRUE(notices[0].contains("attempt 1 of 2 failed")) << notices[0].toStdString();
            ASSERT_TRUE(core->NextDeadline());
            now = *core->NextDeadline();
            core->OnTime();
            ASSERT_EQ(runner.started.size(), 2u);
            EXPECT_EQ(runner.started[1].attempt, 2);
            EXPECT_EQ(runner.started[1].facts.path, "/dev/ttyUSB0");
        } else {
            EXPECT_EQ(runner.started.size(), 1u);
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].report.attempt, 1);
        }
    }
}

TEST_F(Station, ARetryCountsItsAttemptsAndTheLastOneDecides) {
    StationSettings s;
    s.retries = 2;
    s.retryPauseMs = 500;
    Make(std::move(s));
    core->BindLabel("UNIT-0042");
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_EQ(runner.started.size(), static_cast<size_t>(attempt));
        EXPECT_EQ(runner.started.back().attempt, attempt);
        EXPECT_EQ(runner.started.back().label, "UNIT-0042") << "the label stays with the unit";
        core->SessionFinished(runner.started.back().id, Report(DeviceResult::CardBusy));
        // The third failure uses up the two retries, so it is followed by no pause and is the only
        // one to be reported.
        if (attempt < 3) {
            // Waiting for the next try: shown as running, not idle, a plug of the same unit is no new run.
            const auto running = core->Running();
            ASSERT_EQ(running.size(), 1);
            EXPECT_TRUE(running[0].waitingToRetry);
            // A waiting device is shown with the number of the attempt to come, so after the first
            // failure it reads 2.
            EXPECT_EQ(running[0].attempt, attempt + 1);
            EXPECT_FALSE(core->Idle());
            core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
            // The pause is 500: at 499 nothing may start, and one millisecond later the next
            // attempt does. The plug just before must neither start a job nor shorten the pause.
            now += 499;
            core->OnTime();
            EXPECT_EQ(runner.started.size(), static_cast<size_t>(attempt)) << "tried again before its pause";
            now += 1;
            core->OnTime();
        }
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].report.result, DeviceResult::CardBusy);
    EXPECT_EQ(results[0].report.attempt, 3);
    EXPECT_EQ(results[0].report.label, "UNIT-0042");
    EXPECT_EQ(core->CurrentTally().failed, 1);
    EXPECT_TRUE(core->Idle());

    // A success on a later try is a pass with its attempt.
    core->PortRemoved("/dev/ttyUSB0");
    core->PortAdded(Usb("/dev/ttyUSB0", "A1"));
    core->SessionFinished(runner.started.back().id, Report(DeviceResult::CannotOpen));
    now += 500;
    core->OnTime();
    core->SessionFinished(runner.started.back().id, Report(DeviceResult::Accepted));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].report.result, DeviceResult::Accepted);
    // The failed unit was not remembered, so its replug is a new run that counts from 1 again:
    // CannotOpen is attempt 1 and the success is attempt 2.
    EXPECT_EQ(results[1].report.attempt, 2);
    EXPECT_TRUE(results[1].report.label.isEmpty()) << "a label was used twice";
}

TEST_F(Station, APullOrAShutdownWhileWaitingToRetryReportsTheLastFailure) {
    for (const bool pull : {true, false}) {
        SCOPED_TRACE(pull ? "pulled" : "shut down");
        runner.started.clear();
        results.clear();
        StationSettings s;
        s.retries = 3;
        Make(std::move(s));
        PlugAndEnd(Report(DeviceResult::NoAnswer, {}));
        if (pull)
            core->PortRemoved("/dev/ttyUSB0");
        else
            core->Shutdown();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].report.result, DeviceResult::NoAnswer);
        // One attempt has failed and the second was still waiting, so the line keeps the NoAnswer
        // result and says where the retries broke off. No session is running, so the result comes
        // within PortRemoved or Shutdown itself.
        EXPECT_TRUE(results[0].report.message.contains("before attempt 2"))
            << results[0].report.message.toStdString();
        EXPECT_TRUE(core->Idle());
        EXPECT_FALSE(core->NextDeadline());
        // Time moves on by ten seconds to show that the waiting attempt was dropped and not just
        // delayed.
        now += 10000;
        core->OnTime();
        EXPECT_EQ(runner.started.size(), 1u);
    }
}

TEST_F(Station, ALabelGoesToTheNextDeviceOrToTheDeviceOnItsUsbPort) {
    Make();
    core->BindLabel("FOR-PORT-2", "1-1.2");
    core->BindLabel("NEXT-1");
    core->BindLabel("NEXT-2"); // replaces the one not yet taken
    core->PortAdded(Usb("/dev/ttyUSB0", "A1", "1-1.1"));
    core->PortAdded(Usb("/dev/ttyUSB1", "B2", "1-1.2"));
    core->PortAdded(Usb("/dev/ttyUSB2", "C3", "1-1.3"));
    ASSERT_EQ(runner.started.size(), 3u);
    // A1 takes the newest label that has no port. The label for 1-1.2 was bound first but is kept
    // for B2, which sits on that port, and C3 finds none left.
    EXPECT_EQ(runner.started[0].label, "NEXT-2");
    EXPECT_EQ(runner.started[1].label, "FOR-PORT-2");
    EXPECT_EQ(runner.started[2].label, "");
    core->SessionFinished(runner.started[1].id, Report(DeviceResult::Accepted));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].report.label, "FOR-PORT-2");
    EXPECT_TRUE(core->BoundLabels().isEmpty());
}

TEST(StationTally, EveryFigureStaysOnANarrowTerminal) {
    StationCore::Tally t;
    t.passed = 12;
    t.failed = 3;
    t.alreadyUpdated = 45;
    t.stopped = 1;
    const QString wide = TallyLine(t, 7, 120);
    EXPECT_EQ(wide, "passed 12   failed 3   already updated 45   in progress 7   stopped 1");
    // The full line above has 69 characters, so both widths force a shorter wording. The words may
    // shrink, but the figures have to stay.
    for (int columns : {40, 36}) {
        const QString narrow = TallyLine(t, 7, columns);
        EXPECT_LE(narrow.size(), columns) << narrow.toStdString();
        for (const char* figure : {"12", "3", "45", "7", "1"})
            EXPECT_TRUE(narrow.contains(QLatin1String(figure))) << narrow.toStdString();
    }
    t.stopped = 0;
    EXPECT_FALSE(TallyLine(t, 0).contains("stop"));
}

// A runner that ends a stopped job at once, inside Stop().
class ImmediateStopRunner : public SessionRunner {
public:
    void Start(const StationJob& job) override { ids.push_back(job.id); }
    // Calls back into the core while its PortRemoved or Shutdown is still on the stack. The core
    // must therefore note the loss before it calls Stop, and its walk over the running jobs must
    // bear one of them ending in the middle.
    void Stop(int id) override { core->SessionFinished(id, Report(DeviceResult::Interrupted)); }
    // Set after construction, because the core needs the runner first. It must be set before the
    // first pull or shutdown, since Stop uses it without a check.
    StationCore* core = nullptr;
    std::vector<int> ids;
};

TEST(StationRunner, ARunnerMayEndStoppedJobsAtOnce) {
    ImmediateStopRunner runner;
    std::vector<StationResult> results;
    StationCore core(
        {}, runner, [] { return 0.0; }, [&](const StationResult& r) { results.push_back(r); });
    runner.core = &core;
    for (int i = 0; i < 3; ++i)
        core.PortAdded(Usb(QStringLiteral("/dev/ttyACM%1").arg(i), QStringLiteral("S%1").arg(i)));
    core.PortRemoved("/dev/ttyACM1");
    core.Shutdown();
    // The pulled port gives the first line and Shutdown the other two, without a single
    // SessionFinished from the test. A job ended twice or skipped during the walk would change
    // this count.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].report.result, DeviceResult::Lost);
    EXPECT_EQ(results[1].report.result, DeviceResult::Interrupted);
    EXPECT_TRUE(core.Idle());
}

} // namespace
