// One device session on a thread of its own, against a simulated device.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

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

} // namespace
