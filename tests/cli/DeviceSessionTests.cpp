// One device session on a thread of its own, against a simulated device.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "EventLoop.h"
#include "PtyPair.h"
#include "SimDevice.h"
#include "sessions/DeviceSession.h"

namespace {

// Runs a session on its own thread until it finishes; `meanwhile` runs on this thread after `afterMs`.
DeviceReport RunSession(const QString& path, SessionRequest request, int afterMs = 0,
                        const std::function<void()>& meanwhile = {}) {
    QThread thread;
    DeviceSession session({0, path, {}}, std::move(request));
    session.moveToThread(&thread);
    QObject::connect(
        &thread, &QThread::started, &session, [&session] { session.Start(); }, Qt::DirectConnection);
    std::atomic<bool> finished = false; // set on the session's thread
    QObject::connect(
        &session, &DeviceSession::Finished, &session, [&finished] { finished = true; }, Qt::DirectConnection);
    thread.start();
    if (meanwhile) {
        RunFor(afterMs);
        meanwhile();
    }
    EXPECT_TRUE(RunUntil([&] { return session.CurrentProgress().done; }, 20000));
    thread.quit();
    thread.wait();
    EXPECT_TRUE(finished);
    return session.Report();
}

// A device just plugged in whose node is not there yet, or not yet open to us, opens a moment later:
// the first opening is tried again for a bounded time, and only then is the device "cannot-open".
TEST(DeviceSession, FirstOpeningOfADeviceBeingSetUpIsTriedAgainForABoundedTime) {
    auto device = StartDevice();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString late = folder.filePath(QStringLiteral("late-device"));
    const QString slave = QString::fromStdString(device->SlavePath());

    SessionRequest waiting;
    waiting.openWaitMs = 3000;
    const DeviceReport opened =
        RunSession(late, waiting, 400, [&] { ASSERT_TRUE(QFile::link(slave, late)); });
    EXPECT_EQ(opened.result, DeviceResult::Listed) << opened.message.toStdString();
    ASSERT_EQ(opened.notes.size(), 1) << opened.notes.join(u'|').toStdString();
    EXPECT_TRUE(opened.notes[0].startsWith(QStringLiteral("opened after "))) << opened.notes[0].toStdString();
    EXPECT_TRUE(opened.notes[0].contains(QStringLiteral("no such device"))) << opened.notes[0].toStdString();

    const DeviceReport never = RunSession(folder.filePath(QStringLiteral("never")), waiting);
    EXPECT_EQ(never.result, DeviceResult::CannotOpen);
    EXPECT_GE(never.elapsedMs, 2800); // it waited for the device, then gave up
    EXPECT_TRUE(never.message.contains(QStringLiteral("no such device"))) << never.message.toStdString();

    const DeviceReport atOnce = RunSession(folder.filePath(QStringLiteral("never")), SessionRequest{});
    EXPECT_EQ(atOnce.result, DeviceResult::CannotOpen);
}

// A device that says nothing at all is told so, not that its listing did not end.
TEST(DeviceSession, ADeviceThatNeverAnswersIsToldSo) {
    PtyPair silent;
    ASSERT_TRUE(silent.Ok());
    const DeviceReport report = RunSession(QString::fromStdString(silent.SlavePath()), SessionRequest{});
    EXPECT_EQ(report.result, DeviceResult::NoAnswer);
    EXPECT_EQ(report.message, QStringLiteral("the device gave no answer (to VR or SD DIR)"));
    EXPECT_TRUE(report.answers.isEmpty());
}

// An update whose attempt must be recorded first: where the record fails, the update command does
// not go out (nor anything of the update run) and the device ends not-recorded, the fault named;
// where it need not, the update goes out with the fault as a note.
TEST(DeviceSession, AnUpdateThatMustBeRecordedFirstIsNotSentWhenItCannotBe) {
    const QString fault =
        QStringLiteral("not recorded: the results store /x/results.sqlite: the disk is full");
    struct Case {
        bool needsRecord;
        QString recordFault;
        DeviceResult result;
        int updates; // update commands on the wire
    };
    for (const Case& c :
         {Case{true, fault, DeviceResult::NotRecorded, 0}, Case{true, {}, DeviceResult::Accepted, 1},
          Case{false, fault, DeviceResult::Accepted, 1}}) {
        SCOPED_TRACE(c.needsRecord ? "needs its record" : "may go without");
        auto device = StartDevice();
        SessionRequest update;
        update.kind = SessionRequest::Update;
        update.latest = true;
        update.updateNeedsRecord = c.needsRecord;
        std::atomic<int> asked = 0;
        update.beforeUpdate = [&](const DeviceReport& soFar) {
            EXPECT_EQ(soFar.file, QStringLiteral("A000    .KRV"));
            ++asked;
            return c.recordFault;
        };
        const DeviceReport report = RunSession(QString::fromStdString(device->SlavePath()), update);
        EXPECT_EQ(report.result, c.result) << report.message.toStdString();
        EXPECT_EQ(asked.load(), 1);
        const std::vector<std::string> sent = device->TranscriptSoFar().CommandTexts();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "SD UPD A000    .KRV"), c.updates);
        EXPECT_EQ(report.updateSent, c.updates == 1);
        if (c.result == DeviceResult::NotRecorded) {
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "SD PST"), 0) << "nothing of the update run";
            EXPECT_TRUE(report.message.contains(fault)) << report.message.toStdString();
            EXPECT_EQ(VerdictOf(report.result), Verdict::DecidedNothing);
        }
        EXPECT_EQ(report.notes.contains(fault), !c.recordFault.isEmpty());
    }
}

} // namespace
