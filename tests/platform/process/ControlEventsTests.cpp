// Windows: the console's control events reach a program as the signals a POSIX program gets.
#include <QList>
#include <csignal>
#include <gtest/gtest.h>
#include <windows.h>

#include "EventLoop.h"
#include "platform/process/CaughtSignals.h"

namespace {

TEST(ControlEvents, CtrlBreakArrivesAsSigintOnTheEventLoop) {
    QString error;
    auto caught = CaughtSignals::Install(EndRequestSignals(), CaughtSignals::Repeat::Catch, &error);
    ASSERT_TRUE(caught) << error.toStdString();
    QList<int> received;
    QObject::connect(caught.get(), &CaughtSignals::Caught,
                     [&](const QList<int>& numbers) { received += numbers; });
    // To every process of this console's group, this one included; a program started without a
    // console (by a service, or wine with its output redirected) gets one of its own first.
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) &&
        !(::AllocConsole() && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)))
        GTEST_SKIP() << "no console to send a control event in (error " << ::GetLastError() << ")";
    ASSERT_TRUE(RunUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<int>{SIGINT});
}

TEST(ControlEvents, OneInstanceAtATimeAndAgainAfterIt) {
    QString error;
    auto first = CaughtSignals::Install(EndRequestSignals(), CaughtSignals::Repeat::Catch, &error);
    ASSERT_TRUE(first) << error.toStdString();
    EXPECT_FALSE(CaughtSignals::Install(EndRequestSignals(), CaughtSignals::Repeat::Catch, &error));
    EXPECT_FALSE(error.isEmpty());
    first.reset();
    EXPECT_TRUE(CaughtSignals::Install(EndRequestSignals(), CaughtSignals::Repeat::Catch, &error));
}

TEST(ControlEvents, NoResizeSignal) {
    EXPECT_TRUE(ResizeSignals().isEmpty());
    EXPECT_EQ(EndRequestSignals(), (QList<int>{SIGTERM, SIGINT}));
}

} // namespace
