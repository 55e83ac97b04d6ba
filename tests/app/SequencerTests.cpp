// The main window around the command sequencer (whose own rules are tested with it): what goes on
// the wire and into the terminal, the port closing at the end of a run, the Step 4 label judging the
// answers. Driven tick by tick through the timer's test seam, against the recording fake device.

#include <gtest/gtest.h>
#include <thread>

#include "AppFixture.h"
#include "RecordingSerialDevice.h"
#include "commx/Pauses.h"

namespace {

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override {
        commx::SetPauseScalePercent(0);
        app.opener = [this](int, const serial::OpenOptions&) -> serial::SerialDevicePtr {
            devices.push_back(std::make_shared<RecordingSerialDevice>());
            return devices.back();
        };
        app.Create();
        MainForm().Timer1->SetEnabled(false); // the start-up tick is not part of these runs
    }
    void TearDown() override { commx::SetPauseScalePercent(100); }

    TFormMain& MainForm() { return *app.main; }
    // One tick; answers whether the timer was running to give it.
    bool Tick() { return MainForm().Timer1->FireForTest(); }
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
    MainForm().DirButton->Click();
    EXPECT_EQ(MainForm().Timer1->Tag, tmSendNext);
    EXPECT_EQ(MainForm().Timer1->Interval(), 100);
    EXPECT_EQ(MainForm().CommandList->size(), 4);

    const struct {
        const char* sent; // what the send tick puts on the wire
        int period;       // the reply window's tick period
    } commands[] = {{"\r\n", 100}, {"VR\r\n", 100}, {"SD DIR\r\n", 1000}, {"\r\n", 100}};
    std::string wire;
    for (const auto& c : commands) {
        ASSERT_TRUE(Tick());
        wire += c.sent;
        EXPECT_EQ(WireAfterSettling(), wire);
        EXPECT_EQ(MainForm().Timer1->Tag, tmWaitReply);
        EXPECT_EQ(MainForm().Timer1->Interval(), c.period);
        EXPECT_EQ(MainForm().CommandRetry, 3);
        ASSERT_TRUE(Tick());
        ASSERT_TRUE(Tick());
        EXPECT_EQ(MainForm().CommandRetry, 1);
        ASSERT_TRUE(Tick()); // the window ends: the head goes
    }
    EXPECT_TRUE(MainForm().CommandList->isEmpty());
    EXPECT_EQ(MainForm().Timer1->Tag, tmIdle);
    EXPECT_FALSE(MainForm().CommX1->IsOpen());
    EXPECT_EQ(MainForm().DirButton->Tag, 0);
    EXPECT_FALSE(app.terminal->CloseButton->Enabled());
    // One more tick follows in idle mode and stops the timer.
    EXPECT_TRUE(MainForm().Timer1->Running());
    ASSERT_TRUE(Tick());
    EXPECT_FALSE(MainForm().Timer1->Running());
    EXPECT_EQ(Echoes(), (QStringList{"", "VR", "SD DIR", "", ""}));
}

TEST_F(Sequencer, ArmingWhileAReplyWindowRunsResendsTheHead) {
    MainForm().DirButton->Click();
    ASSERT_TRUE(Tick()); // "" sent, its window running
    ASSERT_TRUE(RunUntil([&] { return Wire() == "\r\n"; }));
    MainForm().DirButton->Click(); // again: the port is opened anew, four more commands queued
    EXPECT_EQ(MainForm().CommandList->size(), 8);
    EXPECT_EQ(MainForm().Timer1->Tag, tmSendNext);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(WireAfterSettling(), "\r\n\r\n");
    EXPECT_EQ(devices.size(), 2u); // reopened
    int closes = 0;
    app.terminal->CloseButton->OnClick = [&] {
        ++closes;
        app.terminal->CloseButtonClick();
    };
    while (!MainForm().CommandList->isEmpty())
        ASSERT_TRUE(Tick());
    EXPECT_EQ(closes, 1); // the port closes once, at the very end
}

TEST_F(Sequencer, BothRunsEndingTogetherPressCloseTwiceGetDirFirst) {
    MainForm().DirButton->Tag = 2;
    MainForm().UpdateButton->Tag = 1;
    MainForm().UpdateButton->SetEnabled(false);
    std::vector<std::pair<int, int>> flagsAtClose;
    app.terminal->CloseButton->OnClick = [&] {
        flagsAtClose.emplace_back(MainForm().DirButton->Tag, MainForm().UpdateButton->Tag);
        app.terminal->CloseButtonClick();
    };
    MainForm().CommandList->append("");
    MainForm().CommandOptList->append("[1](100)");
    MainForm().CommandRetry = 1;
    MainForm().Timer1->Tag = tmWaitReply;
    MainForm().Timer1->SetEnabled(true);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(flagsAtClose, (std::vector<std::pair<int, int>>{{2, 1}, {0, 1}}));
    EXPECT_EQ(MainForm().UpdateButton->Tag, 0);
    EXPECT_TRUE(MainForm().UpdateButton->Enabled());
}

TEST_F(Sequencer, ReceivedLinesNeverMoveTheQueue) {
    MainForm().DirButton->Click();
    ASSERT_TRUE(Tick());
    const QStringList queue = *MainForm().CommandList;
    for (const char* line : {"SD DIR ---", "OK UPDATE", "?", "VR 1"})
        MainForm().UpdateSupport_Rx1Line(line);
    EXPECT_EQ(*MainForm().CommandList, queue);
    EXPECT_EQ(MainForm().Timer1->Tag, tmWaitReply);
    EXPECT_EQ(MainForm().CommandRetry, 3);
}

TEST_F(Sequencer, QueueRunsToItsEndWithThePortClosed) {
    MainForm().DirButton->Click();
    app.terminal->CloseButton->Click(); // the operator closes the port mid-run
    while (!MainForm().CommandList->isEmpty())
        ASSERT_TRUE(Tick());
    EXPECT_EQ(Echoes(), (QStringList{"", "VR", "SD DIR", "", ""}));
    EXPECT_EQ(MainForm().DirButton->Tag, 0);
    EXPECT_EQ(WireAfterSettling(), "");
}

// An update run armed with an empty queue: "SD PST" goes out at tick 1 (100 ms) and its window ends
// at tick 4 (400 ms); the update command goes out at tick 5 (500 ms) and its window ends at tick 8
// (800 ms). Answers count only once the update command has gone out and while it is at the head:
// from 500 to 800 ms (a line in the 100 ms before its send answers something else).
class UpdateRun : public Sequencer {
protected:
    void Start(const QString& field = QStringLiteral("1808D   .KRV")) {
        MainForm().UpdateFileComboBox->Items.Add(field);
        MainForm().UpdateFileComboBox->SetItemIndex(0);
        MainForm().UpdateButton->Click();
        ASSERT_EQ(MainForm().UpdateButton->Tag, 1);
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(Tick());
    }
};

TEST_F(UpdateRun, AnswersCountOnlyWhileTheUpdateCommandIsAtTheHead) {
    const struct {
        int ticks; // before the answer arrives
        const char* answer;
        TColor step4;
    } cases[] = {
        {3, "OK UPDATE", clBlue},  {4, "OK UPDATE", clBlue}, {5, "OK UPDATE", clGreen},
        {7, "OK UPDATE", clGreen}, {8, "OK UPDATE", clBlue}, {3, "?NOFILE", clBlue},
        {4, "?NOFILE", clBlue},    {5, "?NOFILE", clRed},    {7, "?NOFILE", clRed},
        {8, "?NOFILE", clBlue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer << " after tick " << c.ticks);
        Start();
        app.dialogs->messages.clear();
        Ticks(c.ticks);
        MainForm().UpdateSupport_Rx1Line(QString::fromLatin1(c.answer));
        EXPECT_EQ(MainForm().Step4Label->FontColor(), c.step4);
        EXPECT_EQ(app.dialogs->messages.size(), c.step4 == clGreen ? 1u : 0u);
        while (!MainForm().CommandList->isEmpty())
            ASSERT_TRUE(Tick());
    }
}

TEST_F(UpdateRun, AcceptingAndRefusingLineIsJudgedAgainAfterTheMessage) {
    // "?" at position 1 and the first blank at position 3: green and the message first; red after
    // it when the update command is still at the head once the message is closed.
    for (const bool queueMovesOnBehindTheMessage : {false, true}) {
        SCOPED_TRACE(queueMovesOnBehindTheMessage);
        Start();
        app.dialogs->messages.clear();
        Ticks(5); // the update command is out, its window runs
        app.dialogs->whileMessageOpen = [&](const QString&) {
            if (queueMovesOnBehindTheMessage) Ticks(3);
        };
        MainForm().UpdateSupport_Rx1Line(QStringLiteral("?x y"));
        EXPECT_EQ(app.dialogs->messages, QStringList{QStringLiteral("Please wait a moment.")});
        EXPECT_EQ(MainForm().Step4Label->FontColor(), queueMovesOnBehindTheMessage ? clGreen : clRed);
        app.dialogs->whileMessageOpen = nullptr;
        while (!MainForm().CommandList->isEmpty())
            ASSERT_TRUE(Tick());
    }
}

TEST_F(UpdateRun, ARefusalStandsAgainstEveryLaterAcceptance) {
    Start();
    app.dialogs->messages.clear();
    Ticks(5);
    MainForm().UpdateSupport_Rx1Line(QStringLiteral("?REFUSED"));
    for (const char* later : {"OK UPDATE", "x y"}) {
        MainForm().UpdateSupport_Rx1Line(QString::fromLatin1(later));
        EXPECT_EQ(MainForm().Step4Label->FontColor(), clRed) << later;
    }
    EXPECT_TRUE(app.dialogs->messages.empty());
    while (!MainForm().CommandList->isEmpty())
        ASSERT_TRUE(Tick());
    // The next confirmed click starts afresh.
    Start();
    Ticks(5);
    MainForm().UpdateSupport_Rx1Line(QStringLiteral("OK UPDATE"));
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clGreen);
    EXPECT_EQ(app.dialogs->messages.size(), 1u);
}

TEST_F(UpdateRun, CommandSentBackByTheDeviceIsNoAnswer) {
    Start();
    Ticks(5); // "SD UPD 1808D   .KRV" is out
    // Its copy has its first blank at position 3, but it is the command, not an answer.
    MainForm().UpdateSupport_Rx1Line(QStringLiteral("SD UPD 1808D   .KRV"));
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clBlue);
    EXPECT_TRUE(app.dialogs->messages.empty());
    MainForm().UpdateSupport_Rx1Line(QStringLiteral("?NOFILE"));
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clRed);
    EXPECT_TRUE(app.dialogs->messages.empty());
}

} // namespace
