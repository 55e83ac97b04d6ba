// The command sequencer, driven tick by tick through the timer's test seam, against the
// recording fake device.

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "RecordingSerialDevice.h"
#include "commx/CommShared.h"

namespace {

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override {
        commx::SetPauseScalePercent(0);
        serial::SetDeviceOpener([this](int) -> serial::SerialDevicePtr {
            devices.push_back(std::make_shared<RecordingSerialDevice>());
            return devices.back();
        });
        app.Create();
        m().Timer1->SetEnabled(false); // the start-up tick is not part of these runs
    }
    void TearDown() override { commx::SetPauseScalePercent(100); }

    TFormMain& m() { return *app.main; }
    // One tick; answers whether the timer was running to give it.
    bool Tick() { return m().Timer1->FireForTest(); }
    std::string Wire() {
        std::string all;
        for (const auto& d : devices)
            all += d->WrittenBytes();
        return all;
    }
    std::string WireAfterSettling() {
        RunFor(30);
        return Wire();
    }
    QStringList Echoes() {
        QStringList lines;
        for (int i = 0; i < app.terminal->RichEdit1->LinesCount(); ++i)
            lines << app.terminal->RichEdit1->Line(i);
        return lines;
    }

    AppWindows app;
    std::vector<std::shared_ptr<RecordingSerialDevice>> devices;
};

TEST_F(Sequencer, GetDirRunSendsEachCommandThenGivesItThreeTicks) {
    m().DirButton->Click();
    EXPECT_EQ(m().Timer1->Tag, tmSendNext);
    EXPECT_EQ(m().Timer1->Interval(), 100);
    EXPECT_EQ(m().CommandList->size(), 4);

    const struct {
        const char* sent; // what the send tick puts on the wire
        int period;       // the reply window's tick period
    } commands[] = {{"\r\n", 100}, {"VR\r\n", 100}, {"SD DIR\r\n", 1000}, {"\r\n", 100}};
    std::string wire;
    for (const auto& c : commands) {
        ASSERT_TRUE(Tick());
        wire += c.sent;
        EXPECT_EQ(WireAfterSettling(), wire);
        EXPECT_EQ(m().Timer1->Tag, tmWaitReply);
        EXPECT_EQ(m().Timer1->Interval(), c.period);
        EXPECT_EQ(m().CommandRetry, 3);
        ASSERT_TRUE(Tick());
        ASSERT_TRUE(Tick());
        EXPECT_EQ(m().CommandRetry, 1);
        ASSERT_TRUE(Tick()); // the window ends: the head goes
    }
    EXPECT_TRUE(m().CommandList->isEmpty());
    EXPECT_EQ(m().Timer1->Tag, tmIdle);
    EXPECT_FALSE(m().CommX1->IsOpen());
    EXPECT_EQ(m().DirButton->Tag, 0);
    EXPECT_FALSE(app.terminal->CloseButton->Enabled());
    // One more tick follows in idle mode and stops the timer.
    EXPECT_TRUE(m().Timer1->Running());
    ASSERT_TRUE(Tick());
    EXPECT_FALSE(m().Timer1->Running());
    EXPECT_EQ(Echoes(), (QStringList{"", "VR", "SD DIR", "", ""}));
}

TEST_F(Sequencer, MalformedOptionTextsGiveTheDefaultPeriod) {
    for (const char* option : {"[1]", "[1](x)", "[1])5("}) {
        m().CommandList->append("VR");
        m().CommandOptList->append(option);
        m().Timer1->Tag = tmSendNext;
        m().Timer1->SetEnabled(true);
        ASSERT_TRUE(Tick());
        EXPECT_EQ(m().Timer1->Interval(), 1000) << option;
        for (int i = 0; i < 3; ++i)
            Tick();
        EXPECT_TRUE(m().CommandList->isEmpty());
    }
}

TEST_F(Sequencer, PauseLineIsNeitherSentNorEchoedAndEndsTheQueueWhenLast) {
    app.terminal->OpenButton->Click();
    m().CommandList->append({"VR", "wait here"});
    m().CommandOptList->append({"[1](100)", "[1](20)"});
    m().Timer1->Tag = tmSendNext;
    m().Timer1->SetEnabled(true);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Tick()); // VR and its window
    EXPECT_EQ(m().CommandList->first(), QStringLiteral("wait here"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Tick());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_TRUE(m().CommandList->isEmpty());
    EXPECT_FALSE(m().Timer1->Running());
    EXPECT_EQ(WireAfterSettling(), "VR\r\n");
    EXPECT_EQ(Echoes(), (QStringList{"VR", ""}));
}

TEST_F(Sequencer, ArmingWhileAReplyWindowRunsResendsTheHead) {
    m().DirButton->Click();
    ASSERT_TRUE(Tick()); // "" sent, its window running
    ASSERT_TRUE(RunUntil([&] { return Wire() == "\r\n"; }));
    m().DirButton->Click(); // again: the port is opened anew, four more commands queued
    EXPECT_EQ(m().CommandList->size(), 8);
    EXPECT_EQ(m().Timer1->Tag, tmSendNext);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(WireAfterSettling(), "\r\n\r\n");
    EXPECT_EQ(devices.size(), 2u); // reopened
    int closes = 0;
    app.terminal->CloseButton->OnClick = [&] {
        ++closes;
        app.terminal->CloseButtonClick();
    };
    while (!m().CommandList->isEmpty())
        ASSERT_TRUE(Tick());
    EXPECT_EQ(closes, 1); // the port closes once, at the very end
}

TEST_F(Sequencer, BothRunsEndingTogetherPressCloseTwiceGetDirFirst) {
    m().DirButton->Tag = 2;
    m().UpdateButton->Tag = 1;
    m().UpdateButton->SetEnabled(false);
    std::vector<std::pair<int, int>> flagsAtClose;
    app.terminal->CloseButton->OnClick = [&] {
        flagsAtClose.emplace_back(m().DirButton->Tag, m().UpdateButton->Tag);
        app.terminal->CloseButtonClick();
    };
    m().CommandList->append("");
    m().CommandOptList->append("[1](100)");
    m().CommandRetry = 1;
    m().Timer1->Tag = tmWaitReply;
    m().Timer1->SetEnabled(true);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(flagsAtClose, (std::vector<std::pair<int, int>>{{2, 1}, {0, 1}}));
    EXPECT_EQ(m().UpdateButton->Tag, 0);
    EXPECT_TRUE(m().UpdateButton->Enabled());
}

TEST_F(Sequencer, ReceivedLinesNeverMoveTheQueue) {
    m().DirButton->Click();
    ASSERT_TRUE(Tick());
    const QStringList queue = *m().CommandList;
    for (const char* line : {"SD DIR ---", "OK UPDATE", "?", "VR 1"})
        m().UpdateSupport_Rx1Line(line);
    EXPECT_EQ(*m().CommandList, queue);
    EXPECT_EQ(m().Timer1->Tag, tmWaitReply);
    EXPECT_EQ(m().CommandRetry, 3);
}

TEST_F(Sequencer, QueueRunsToItsEndWithThePortClosed) {
    m().DirButton->Click();
    app.terminal->CloseButton->Click(); // the operator closes the port mid-run
    while (!m().CommandList->isEmpty())
        ASSERT_TRUE(Tick());
    EXPECT_EQ(Echoes(), (QStringList{"", "VR", "SD DIR", "", ""}));
    EXPECT_EQ(m().DirButton->Tag, 0);
    EXPECT_EQ(WireAfterSettling(), "");
}

TEST_F(Sequencer, IdleTickOnlyStopsTheTimer) {
    m().Timer1->SetEnabled(true);
    ASSERT_TRUE(Tick());
    EXPECT_FALSE(m().Timer1->Running());
    EXPECT_EQ(m().Timer1->Tag, tmIdle);
    EXPECT_TRUE(devices.empty());
}

} // namespace
