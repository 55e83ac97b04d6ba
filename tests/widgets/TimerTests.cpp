/*
 * Runs a live TTimer through its enable and interval settings, partly with real ticks and partly
 * through the FireForTest seam. Tests of real ticks need Qt's event loop, so they pass the time
 * with qWaitFor or qWait. The rest read Running and the remaining time, or fire by hand, where the
 * returned bool tells whether the timer was in a state to tick.
 */
#include "QtPrinters.h"
#include "RecordingDialogs.h"
#include "widgets/TTimer.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Countdown checks read the time left of a long interval after a pause: a fresh countdown has (nearly)
// the whole interval left, an untouched one at most the interval less the pause.
constexpr int kLongInterval = 60000;
constexpr int kPause = 500;

TEST(Timer, StartsEnabledWithOneSecondCounting) {
    TTimer timer;
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_EQ(timer.Tag, 0);
    EXPECT_TRUE(timer.Running());
}

TEST(Timer, TicksRepeatUntilDisabled) {
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(10);

    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
    timer.SetEnabled(false);
    const int stoppedAt = ticks;
    // 100 ms is ten intervals of 10 ms, so a timer that still ran would show up in the count.
    QTest::qWait(100);
    EXPECT_EQ(ticks, stoppedAt);
    EXPECT_FALSE(timer.Running());
}

TEST(Timer, CountdownRestartsOnlyOnChange) {
    TTimer timer;
    timer.SetInterval(kLongInterval);
    QTest::qWait(kPause);
    ASSERT_LE(timer.RemainingTimeForTest(), kLongInterval - kPause);

    timer.SetEnabled(true); // already enabled
    timer.SetInterval(kLongInterval);
    EXPECT_LE(timer.RemainingTimeForTest(), kLongInterval - kPause);

    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
    EXPECT_GT(timer.RemainingTimeForTest(), kLongInterval - kPause);

    QTest::qWait(kPause);
    timer.SetInterval(2 * kLongInterval);
    // A restart leaves close to 120000 ms. Had the 500 ms already spent been carried over, at most
    // 119500 would remain and the check would fail.
    EXPECT_GT(timer.RemainingTimeForTest(), 2 * kLongInterval - kPause);

    timer.SetEnabled(false);
    timer.SetInterval(kLongInterval); // a change while disabled does not start it
    EXPECT_FALSE(timer.Running());
}

TEST(Timer, IntervalZeroStopsTicks) {
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };

    timer.SetInterval(0);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_FALSE(timer.Running());
    EXPECT_FALSE(timer.FireForTest());
    EXPECT_EQ(ticks, 0);

    timer.SetInterval(100);
    EXPECT_TRUE(timer.Running());
    EXPECT_TRUE(timer.FireForTest());
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, SeamFiresOnlyWhileEnabledAndLetsTheHandlerRearm) {
    TTimer timer;
    timer.SetInterval(kLongInterval);
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        timer.SetEnabled(false);
        // The first tick ends enabled and the second ends disabled, which is why Running turns
        // from true to false between the two calls below.
        if (ticks < 2) timer.SetEnabled(true);
    };

    EXPECT_TRUE(timer.FireForTest());
    EXPECT_TRUE(timer.Running());
    EXPECT_TRUE(timer.FireForTest());
    EXPECT_FALSE(timer.Running());
    EXPECT_FALSE(timer.FireForTest());
    EXPECT_EQ(ticks, 2);
}

TEST(Timer, ExceptionFromATickIsReported) {
    RecordingDialogs dialogs;
    TTimer timer;
    timer.OnTimer = [] { throw std::runtime_error("Can not write"); };

    EXPECT_TRUE(timer.FireForTest());
    timer.SetInterval(10);
    // The seam call above accounts for one exception, so a second entry must come from a real
    // tick.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.Recorded().exceptions.size() >= 2; }, 10000));
    EXPECT_EQ(dialogs.Recorded().exceptions.front(), "Can not write.");
}

} // namespace
