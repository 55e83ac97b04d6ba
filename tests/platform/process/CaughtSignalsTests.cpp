/*
 * Checks that signals sent to the process are caught and handed on through the event loop. The
 * tests raise real signals: the handler runs at once, but the Caught signal, which fills the
 * fixture's list, comes only while RunUntil or RunFor turns the loop. Signal handling belongs to
 * the whole process, so each test keeps its CaughtSignals in a local pointer, whose end restores
 * the defaults for the next test.
 */
#include <QList>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "EventLoop.h"
#include "platform/process/CaughtSignals.h"

namespace {

// How the process handles a signal now.
void (*Disposition(int signalNumber))(int) {
    struct sigaction now {};
    // With no new action given, sigaction only reports the present one and changes nothing.
    sigaction(signalNumber, nullptr, &now);
    return now.sa_handler;
}

struct CaughtSignalsTest : ::testing::Test {
    // Returns null after recording a failure, so callers assert the result before going on. The
    // connection captures the fixture, which outlives the pointer held in the test body.
    std::unique_ptr<CaughtSignals> Install(CaughtSignals::Repeat repeat) {
        QString error;
        auto caught = CaughtSignals::Install({SIGUSR1, SIGUSR2}, repeat, &error);
        EXPECT_TRUE(caught) << error.toStdString();
        if (caught)
            QObject::connect(caught.get(), &CaughtSignals::Caught,
                             [this](const QList<int>& numbers) { received += numbers; });
        return caught;
    }
    QList<int> received;
};

TEST_F(CaughtSignalsTest, SignalsReachTheEventLoopInTheOrderTheyCame) {
    const auto caught = Install(CaughtSignals::Repeat::Catch);
    ASSERT_TRUE(caught);
    // raise returns only after the handler has run on this thread, so all three signals have been
    // taken before the list is checked. SIGUSR2 comes twice and must be reported twice, not
    // merged.
    std::raise(SIGUSR2);
    std::raise(SIGUSR1);
    std::raise(SIGUSR2);
    EXPECT_TRUE(received.isEmpty()) << "the handler itself must not call back";
    ASSERT_TRUE(RunUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (QList<int>{SIGUSR2, SIGUSR1, SIGUSR2}));
}

TEST_F(CaughtSignalsTest, ASignalSentFromAnotherThreadIsHandedToTheInstallingThread) {
    const auto caught = Install(CaughtSignals::Repeat::Catch);
    ASSERT_TRUE(caught);
    // Sent to the other thread itself, so the handler is sure to run there and not on this one.
    std::thread([] { ::pthread_kill(::pthread_self(), SIGUSR1); }).join();
    // The sending thread has already ended; what its handler recorded must still reach the loop of
    // this one.
    ASSERT_TRUE(RunUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<int>{SIGUSR1});
}

TEST_F(CaughtSignalsTest, DefaultAfterFirstLeavesTheSecondArrivalToTheSystem) {
    const auto caught = Install(CaughtSignals::Repeat::DefaultAfterFirst);
    ASSERT_TRUE(caught);
    EXPECT_NE(Disposition(SIGUSR1), SIG_DFL);
    std::raise(SIGUSR1);
    // The default is back before the event loop has run, so a second signal works even if the loop
    // is stuck. Each signal is counted by itself: SIGUSR2 is still caught.
    EXPECT_EQ(Disposition(SIGUSR1), SIG_DFL); // a second SIGUSR1 would end the program
    EXPECT_NE(Disposition(SIGUSR2), SIG_DFL);
    ASSERT_TRUE(RunUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<int>{SIGUSR1});
}

TEST_F(CaughtSignalsTest, OneInstanceAtATimeAndTheDefaultsComeBackWithItsEnd) {
    auto first = Install(CaughtSignals::Repeat::Catch);
    ASSERT_TRUE(first);
    QString error;
    EXPECT_FALSE(CaughtSignals::Install({SIGUSR1}, CaughtSignals::Repeat::Catch, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_NE(Disposition(SIGUSR1), SIG_DFL) << "the refused second one must not undo the first";

    std::raise(SIGUSR1); // caught, never read: the next instance must not report it
    first.reset();
    EXPECT_EQ(Disposition(SIGUSR1), SIG_DFL);
    EXPECT_EQ(Disposition(SIGUSR2), SIG_DFL);

    const auto second = Install(CaughtSignals::Repeat::Catch);
    ASSERT_TRUE(second);
    std::raise(SIGUSR2);
    ASSERT_TRUE(RunUntil([&] { return !received.isEmpty(); }));
    // Runs the loop a little longer, so that a SIGUSR1 left over from the first instance would
    // have time to show up.
    RunFor(20);
    EXPECT_EQ(received, QList<int>{SIGUSR2});
}

TEST(SignalName, NamesTheSignalsAProgramIsAskedToEndBy) {
    EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
    EXPECT_EQ(SignalName(SIGINT), "SIGINT");
    // The comparison includes the order, and SIGHUP belongs to the list as well.
    EXPECT_EQ(EndRequestSignals(), (QList<int>{SIGTERM, SIGINT, SIGHUP}));
}

} // namespace
