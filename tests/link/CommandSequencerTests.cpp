// The one command sequencer, driven tick by tick through a timer whose ticks the test gives by hand.

#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "link/CommandSequencer.h"
#include "link/RestartingTimer.h"

namespace {

// A timer that never ticks by itself: it remembers its settings, and a test gives the ticks.
class HandTimer final : public SequencerTimer {
public:
    HandTimer() = default;
    HandTimer(const HandTimer&) = delete;
    virtual ~HandTimer() = default;
    void SetEnabled(bool on) override { enabled = on; }
    void SetInterval(int ms) override { interval = ms; }
    int Mode() const override { return mode; }
    void SetMode(int m) override { mode = m; }

    bool enabled = false;
    int interval = 1000;
    int mode = tmIdle;
};

class Sequencer : public ::testing::Test {
protected:
    Sequencer()
        : sequencer(timer, {[this](const QString& c) { events << "transmit " + c; },
                            [this](const QString& c, int period) {
                                events << QStringLiteral("sent %1 %2").arg(c).arg(period);
                            },
                            [this](int ms) { events << QStringLiteral("pause %1").arg(ms); },
                            [this] { events << "end"; }}) {}

    // One tick, as the timer gives it only while enabled; answers whether it came.
    bool Tick() {
        if (!timer.enabled) return false;
        sequencer.Tick();
        return true;
    }
    void Queue(std::initializer_list<std::pair<const char*, const char*>> commands) {
        RunPlan plan;
        for (const auto& [command, option] : commands)
            plan.commands.append({QString::fromLatin1(command), QString::fromLatin1(option)});
        sequencer.Queue(plan);
    }

    HandTimer timer;
    QStringList events;
    CommandSequencer sequencer;
};

TEST_F(Sequencer, GetDirRunSendsEachCommandThenGivesItThreeTicksOfItsPeriod) {
    sequencer.Queue(DirRun());
    EXPECT_EQ(timer.mode, tmSendNext);
    EXPECT_EQ(timer.interval, 100);
    EXPECT_TRUE(timer.enabled);
    EXPECT_EQ(sequencer.Commands().size(), 4);

    const struct {
        const char* command;
        int period;
    } commands[] = {{"", 100}, {"VR", 100}, {"SD DIR", 1000}, {"", 100}};
    QStringList expected;
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(Tick()); // the arm interval ends: the head goes out
        expected << QStringLiteral("transmit %1").arg(c.command)
                 << QStringLiteral("sent %1 %2").arg(c.command).arg(c.period);
        EXPECT_EQ(events, expected);
        EXPECT_TRUE(sequencer.HeadSent());
        EXPECT_EQ(timer.mode, tmWaitReply);
        EXPECT_EQ(timer.interval, c.period);
        EXPECT_EQ(sequencer.Retry(), 3);
        ASSERT_TRUE(Tick());
        ASSERT_TRUE(Tick());
        EXPECT_EQ(sequencer.Retry(), 1);
        EXPECT_EQ(sequencer.Head(), QString::fromLatin1(c.command));
        ASSERT_TRUE(Tick()); // the window ends: the head goes
        EXPECT_FALSE(sequencer.HeadSent());
    }
    expected << "end";
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(sequencer.Empty());
    EXPECT_EQ(timer.mode, tmIdle);
    // The window's tick turns the timer on again after the end: one more tick, in idle mode, stops it.
    ASSERT_TRUE(Tick());
    EXPECT_FALSE(timer.enabled);
    EXPECT_EQ(events.size(), expected.size());
}

TEST_F(Sequencer, MalformedOptionTextsGiveTheDefaultPeriod) {
    for (const char* option : {"[1]", "[1](x)", "[1])5(", ""}) {
        SCOPED_TRACE(option);
        Queue({{"VR", option}});
        ASSERT_TRUE(Tick());
        EXPECT_EQ(timer.interval, 1000);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(Tick());
        EXPECT_TRUE(sequencer.Empty());
    }
}

TEST_F(Sequencer, PauseLineHoldsForItsPeriodIsNeverSentAndEndsTheQueueWhenLast) {
    Queue({{"VR", "[1](100)"}, {"wait here", "[1](20)"}});
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Tick()); // VR and its window
    ASSERT_EQ(sequencer.Head(), QStringLiteral("wait here"));
    ASSERT_TRUE(Tick());
    EXPECT_EQ(events, (QStringList{"transmit VR", "sent VR 100", "pause 20", "end"}));
    EXPECT_TRUE(sequencer.Empty());
    EXPECT_FALSE(timer.enabled);
    EXPECT_EQ(timer.mode, tmIdle);
}

TEST_F(Sequencer, PauseLineInTheMiddleArmsTheNextCommand) {
    Queue({{"wait", "[1](30)"}, {"VR", "[1](100)"}});
    ASSERT_TRUE(Tick());
    EXPECT_EQ(events, QStringList{"pause 30"});
    EXPECT_EQ(timer.mode, tmSendNext);
    EXPECT_EQ(timer.interval, 100);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(events.last(), QStringLiteral("sent VR 100"));
}

TEST_F(Sequencer, QueueingWhileAReplyWindowRunsRearmsAndSendsTheHeadAgain) {
    sequencer.Queue(DirRun());
    ASSERT_TRUE(Tick()); // "" is out, its window runs
    sequencer.Queue(DirRun());
    EXPECT_EQ(sequencer.Commands().size(), 8);
    EXPECT_EQ(timer.mode, tmSendNext);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(events, (QStringList{"transmit ", "sent  100", "transmit ", "sent  100"}));
    int ticks = 0;
    while (!sequencer.Empty() && ticks < 100) {
        ASSERT_TRUE(Tick());
        ++ticks;
    }
    EXPECT_EQ(events.count("end"), 1); // the queue ends once, at the very end
}

TEST_F(Sequencer, SendWithAnEmptyQueueOnlyGoesIdle) {
    timer.mode = tmSendNext;
    timer.enabled = true;
    ASSERT_TRUE(Tick());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(timer.mode, tmIdle);
    EXPECT_FALSE(timer.enabled);
}

TEST_F(Sequencer, IdleTickOnlyStopsTheTimer) {
    timer.enabled = true;
    ASSERT_TRUE(Tick());
    EXPECT_FALSE(timer.enabled);
    EXPECT_EQ(timer.mode, tmIdle);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(Sequencer, OnlyTheHeadOnceSentComesBackAsAnEcho) {
    Queue({{"SD PST", "[1](100)"}, {"SD UPD 1808D   .KRV", "[1](100)"}});
    EXPECT_FALSE(sequencer.IsEchoOfHead(u"SD PST")); // not out yet
    ASSERT_TRUE(Tick());
    EXPECT_TRUE(sequencer.IsEchoOfHead(u"SD PST"));
    EXPECT_FALSE(sequencer.IsEchoOfHead(u"SD PST OK"));
    EXPECT_FALSE(sequencer.IsEchoOfHead(u"SD UPD 1808D   .KRV"));
}

TEST_F(Sequencer, ClearEmptiesTheQueueWithoutEndingIt) {
    sequencer.Queue(DirRun());
    ASSERT_TRUE(Tick());
    sequencer.Clear();
    EXPECT_TRUE(sequencer.Empty());
    EXPECT_FALSE(sequencer.HeadSent());
    EXPECT_FALSE(events.contains("end"));
}

// The sequencer on the real timer: no tick comes before its interval has passed, so a reply window
// is never cut short (a coarse timer may fire up to 5 % early).
TEST(SequencerOnRestartingTimer, TicksNeverComeBeforeTheirInterval) {
    RestartingTimer timer(false);
    EXPECT_EQ(timer.TimerType(), Qt::PreciseTimer);
    CommandSequencer sequencer(timer, {});
    RunPlan plan;
    for (int i = 0; i < 6; ++i)
        plan.commands.append({QStringLiteral("VR"), QStringLiteral("[1](100)")});
    using Clock = std::chrono::steady_clock;
    Clock::time_point armed;
    int interval = 0;
    // The measurement starts just after the tick has restarted the countdown, so it may come short by
    // the tick's last steps: well under the allowance.
    constexpr long long kAllowanceUs = 1000;
    std::vector<std::pair<long long, long long>> early; // nominal and measured, in microseconds
    int ticks = 0;
    timer.OnTick = [&] {
        const long long took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - armed).count();
        if (took < interval * 1000LL - kAllowanceUs) early.emplace_back(interval * 1000LL, took);
        ++ticks;
        // Countdowns start at varying phases: a coarse timer moves its deadline to a nearby round time,
        // which cuts an interval short only from some phases.
        std::this_thread::sleep_for(std::chrono::microseconds(7300 * (ticks % 5)));
        sequencer.Tick();
        armed = Clock::now();
        interval = timer.Interval();
    };
    sequencer.Queue(plan);
    armed = Clock::now();
    interval = timer.Interval();
    ASSERT_TRUE(RunUntil([&] { return sequencer.Empty(); }, 10000));
    EXPECT_GE(ticks, 24);
    EXPECT_TRUE(early.empty()) << early.size() << " early ticks, first " << early.front().second << " us of "
                               << early.front().first;
}

} // namespace
