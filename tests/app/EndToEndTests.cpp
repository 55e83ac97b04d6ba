// Whole runs of the tool against the simulated device over a real pseudo-terminal, with the
// real timers and pauses.

#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "AppFixture.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "app/WindowAids.h"
#include "sim/TessaroSim.h"

namespace {

QStringList Entries(TComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.Items.Count(); ++i)
        items << box.Items[i];
    return items;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        sim::SimOptions options;
        options.linkPath = dir.filePath("tessaro").toStdString();
        device = std::make_unique<sim::TessaroSim>(options);
        ASSERT_TRUE(device->Start());
        app.ports.listing = {PortListing::Ok, {{dir.filePath("tessaro"), QStringLiteral("COM5")}}};
        app.Create();
        ASSERT_EQ(MainForm().CommX1->PortNo(), 5);
        TerminalForm().show(); // the terminal on screen, as an operator watching the traffic has it
    }
    TFormMain& MainForm() { return *app.main; }
    TFormTerminal& TerminalForm() { return *app.terminal; }
    // Runs until the queue has ended and the port is closed.
    bool RunEnds(int timeoutMs = 9000) {
        return RunUntil([&] { return MainForm().CommandList->isEmpty() && !MainForm().CommX1->IsOpen(); },
                        timeoutMs);
    }
    bool GetDir() {
        MainForm().DirButton->Click();
        return RunEnds();
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::TessaroSim> device;
    AppWindows app;
};

TEST_F(EndToEnd, GetDirListsTheUpdateFilesNotBelowTheRelease) {
    ASSERT_TRUE(GetDir());
    EXPECT_EQ(device->TranscriptSoFar().ReceivedBytes(), "\r\nVR\r\nSD DIR\r\n\r\n");
    // From the default card: 1808C, 0999, 1808B, 1808D, 1809, EVENTS.LOG, 2000, A000, 1808C1,
    // 1900.krv, README.TXT, 1808c, CONFIG.CFG.
    const QStringList newer = {"1808C   .KRV", "1808D   .KRV", "1809    .KRV", "2000    .KRV",
                               "A000    .KRV", "1808C1  .KRV", "1808c   .KRV"};
    EXPECT_EQ(Entries(*MainForm().UpdateFileComboBox), newer);
    EXPECT_EQ(MainForm().UpdateFileComboBox->Text(), newer.last());
    EXPECT_TRUE(MainForm().UpdateFileComboBox->Enabled());
    EXPECT_EQ(MainForm().Step2Label->FontColor(), clGreen);
    EXPECT_EQ(MainForm().Step3Label->FontColor(), clGreen);
    EXPECT_TRUE(MainForm().UpdateButton->Enabled());
    EXPECT_EQ(MainForm().DirButton->Tag, 0);
    EXPECT_FALSE(MainForm().CommX1->IsOpen());
    // The log shows the whole conversation: four echoes and every reply line.
    EXPECT_GE(TerminalForm().RichEdit1->LinesCount(), 4 + 1 + 14);

    MainForm().DirOldCheckBox->SetChecked(true);
    ASSERT_TRUE(GetDir());
    EXPECT_EQ(Entries(*MainForm().UpdateFileComboBox),
              (QStringList{"1808C   .KRV", "0999    .KRV", "1808B   .KRV", "1808D   .KRV", "1809    .KRV",
                           "2000    .KRV", "A000    .KRV", "1808C1  .KRV", "1808c   .KRV"}));
}

struct DirScenario {
    const char* what;
    std::function<void(sim::TessaroSim&)> set;
    TColor step2;
    int entries;
};

// Shown by the test runner in place of the raw bytes.
void PrintTo(const DirScenario& p, std::ostream* os) {
    *os << p.what;
}

class GetDirOutcome : public EndToEnd, public ::testing::WithParamInterface<DirScenario> {};

TEST_P(GetDirOutcome, ShowsOnTheStep2Label) {
    GetParam().set(*device);
    ASSERT_TRUE(GetDir());
    EXPECT_EQ(MainForm().Step2Label->FontColor(), GetParam().step2);
    EXPECT_EQ(MainForm().UpdateFileComboBox->Items.Count(), GetParam().entries);
    EXPECT_EQ(MainForm().DirButton->Tag, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, GetDirOutcome,
    ::testing::Values(
        DirScenario{"no_card", [](sim::TessaroSim& d) { d.SetCardState(sim::CardState::NoCard); }, clRed, 0},
        DirScenario{"card_busy", [](sim::TessaroSim& d) { d.SetCardState(sim::CardState::Busy); }, clRed, 0},
        DirScenario{"prefix_at_3", [](sim::TessaroSim& d) { d.SetPrefix("> "); }, clGreen, 7},
        DirScenario{"prefix_at_2", [](sim::TessaroSim& d) { d.SetPrefix(">"); }, clBlue, 0},
        DirScenario{"prefix_at_4", [](sim::TessaroSim& d) { d.SetPrefix(">>>"); }, clBlue, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST(EndToEndSilent, NoAnswerLeavesStep2BlueAndStillClosesThePort) {
    PtyPair silent;
    ASSERT_TRUE(silent.Ok());
    AppWindows app;
    app.ports.listing = {PortListing::Ok,
                         {{QString::fromStdString(silent.SlavePath()), QStringLiteral("COM2")}}};
    app.Create();
    app.main->DirButton->Click();
    ASSERT_TRUE(
        RunUntil([&] { return app.main->CommandList->isEmpty() && !app.main->CommX1->IsOpen(); }, 9000));
    EXPECT_EQ(app.main->Step2Label->FontColor(), clBlue);
    EXPECT_EQ(app.main->DirButton->Tag, 0);
    EXPECT_EQ(silent.Read(64, 200), "\r\nVR\r\nSD DIR\r\n\r\n");
}

class Update : public EndToEnd {
protected:
    void Pick(const QString& field) {
        MainForm().UpdateFileComboBox->Items.Add(field);
        MainForm().UpdateFileComboBox->SetItemIndex(MainForm().UpdateFileComboBox->Items.Count() - 1);
        MainForm().UpdateButton->SetEnabled(true);
    }
};

TEST_F(Update, AcceptedShowsTheMessageWhileTheQueueEndsBehindIt) {
    Pick("1808D   .KRV");
    for (int i = 0; i < 100; ++i)
        TerminalForm().WriteEcho(QStringLiteral("earlier traffic")); // a log that scrolls
    bool portOpenWhenBoxClosed = true;
    QString lastLoggedWhileBoxOpen;
    bool scrolledToEndWhileBoxOpen = false;
    app.dialogs->whileMessageOpen = [&](const QString&) {
        // The line that brought the box is in the log and on screen before the box is.
        QCoreApplication::processEvents();
        TRichEditLog& log = *TerminalForm().RichEdit1;
        lastLoggedWhileBoxOpen =
            log.Line(log.LinesCount() - 2); // the last is the empty line for the next entry
        // Scrolled to the end: the view shows the last lines of the log, the new one among them.
        QScrollBar* bar = log.verticalScrollBar();
        scrolledToEndWhileBoxOpen = bar->value() + bar->pageStep() >= log.document()->blockCount() - 1;
        // The box is modal: the timer keeps running the queue behind it.
        RunFor(1500);
        portOpenWhenBoxClosed = MainForm().CommX1->IsOpen();
    };
    MainForm().UpdateButton->Click();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(app.dialogs->confirmations,
              QStringList{QStringLiteral("Update to 1808D   .KRV .   DO NOT POWER OFF while update!")});
    const auto commands = device->TranscriptSoFar().CommandTexts();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1], "SD UPD 1808D   .KRV");
    EXPECT_EQ(commands[1].size(), 19u);
    EXPECT_EQ(device->TranscriptSoFar().ReceivedBytes(), "SD PST\r\nSD UPD 1808D   .KRV\r\n\r\n");
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clGreen);
    EXPECT_EQ(app.dialogs->messages, QStringList{QStringLiteral("Please wait a moment.")});
    EXPECT_FALSE(portOpenWhenBoxClosed);
    EXPECT_EQ(lastLoggedWhileBoxOpen, QStringLiteral("OK UPDATE") + LogMarker());
    EXPECT_TRUE(scrolledToEndWhileBoxOpen);
    EXPECT_EQ(MainForm().UpdateButton->Tag, 0);
    EXPECT_TRUE(MainForm().UpdateButton->Enabled());
}

TEST_F(Update, RefusedTurnsStep4RedWithoutAMessage) {
    Pick("9999    .KRV"); // not on the card
    MainForm().UpdateButton->Click();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clRed);
    EXPECT_TRUE(app.dialogs->messages.empty());
}

struct AnswerScenario {
    const char* what;
    std::function<void(sim::TessaroSim&)> set;
    QString field;
    TColor step4;
    size_t messages;
};

void PrintTo(const AnswerScenario& p, std::ostream* os) {
    *os << p.what;
}

class UpdateAnswer : public Update, public ::testing::WithParamInterface<AnswerScenario> {};

// A refusal must never show as an acceptance: neither the rest of an overlong refusal nor the
// device sending the command back ("SD UPD ..." has its first blank at character 3) is an answer.
TEST_P(UpdateAnswer, ShowsOnTheStep4Label) {
    const AnswerScenario& s = GetParam();
    s.set(*device);
    Pick(s.field);
    MainForm().UpdateButton->Click();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(MainForm().Step4Label->FontColor(), s.step4);
    EXPECT_EQ(app.dialogs->messages.size(), s.messages);
    EXPECT_EQ(device->TranscriptSoFar().CommandTexts().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, UpdateAnswer,
    ::testing::Values(AnswerScenario{"overlong_refusal",
                                     [](sim::TessaroSim& d) {
                                         d.SetUpdateAnswer(sim::UpdateAnswer::Refuse);
                                         d.SetRefuseText(
                                             sim::LongRefusal(265)); // its last 9 bytes: "OK UPDATE"
                                     },
                                     "1808D   .KRV", clRed, 0},
                      AnswerScenario{"echo_then_refusal", [](sim::TessaroSim& d) { d.SetEcho(true); },
                                     "9999    .KRV", clRed, 0},
                      AnswerScenario{"echo_then_acceptance", [](sim::TessaroSim& d) { d.SetEcho(true); },
                                     "1808D   .KRV", clGreen, 1},
                      AnswerScenario{"echo_then_silence",
                                     [](sim::TessaroSim& d) {
                                         d.SetEcho(true);
                                         d.SetUpdateAnswer(sim::UpdateAnswer::Silent);
                                     },
                                     "1808D   .KRV", clBlue, 0},
                      // A refusal stands: an acceptance after it, in the window or to the
                      // closing line, changes nothing and brings no message.
                      AnswerScenario{"refusal_then_acceptance_in_the_window",
                                     [](sim::TessaroSim& d) {
                                         d.SetUpdateAnswer(sim::UpdateAnswer::Refuse);
                                         d.SetLinesAfter({{"SD UPD 1808D   .KRV", 100, "OK UPDATE"}});
                                     },
                                     "1808D   .KRV", clRed, 0},
                      AnswerScenario{"refusal_then_acceptance_to_the_closing_line",
                                     [](sim::TessaroSim& d) {
                                         d.SetUpdateAnswer(sim::UpdateAnswer::Refuse);
                                         d.SetLinesAfter({{"", 0, "OK UPDATE"}});
                                     },
                                     "1808D   .KRV", clRed, 0},
                      // "OK UPDATE" 350 ms after "SD PST", before the update command has gone out.
                      AnswerScenario{"acceptance_before_the_update_command",
                                     [](sim::TessaroSim& d) {
                                         d.SetUpdateAnswer(sim::UpdateAnswer::Silent);
                                         d.SetLinesAfter({{"SD PST", 350, "OK UPDATE"}});
                                     },
                                     "1808D   .KRV", clBlue, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST_F(Update, SilentDeviceLeavesStep4BlueAndCancelSendsNothing) {
    Pick("1808D   .KRV");
    app.dialogs->confirmAnswer = false;
    MainForm().UpdateButton->Click();
    EXPECT_FALSE(MainForm().CommX1->IsOpen());
    EXPECT_EQ(MainForm().UpdateButton->Tag, 0);
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clBlack);

    device->SetUpdateAnswer(sim::UpdateAnswer::Silent);
    app.dialogs->confirmAnswer = true;
    MainForm().UpdateButton->Click();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clBlue);
    EXPECT_TRUE(MainForm().UpdateButton->Enabled());
    EXPECT_EQ(device->TranscriptSoFar().CommandTexts().size(), 3u);
}

TEST_F(EndToEnd, GetDirPressedAgainWhileQueuedResendsTheHeadAndClosesOnce) {
    int closes = 0;
    TerminalForm().CloseButton->OnClick = [&] {
        ++closes;
        TerminalForm().CloseButtonClick();
    };
    MainForm().DirButton->Click();
    ASSERT_TRUE(RunUntil([&] { return device->CommandCount() >= 2; }, 3000)); // "" and "VR" went out
    MainForm().DirButton->Click();
    ASSERT_TRUE(RunEnds(15000));
    EXPECT_EQ(closes, 1);
    const auto commands = device->TranscriptSoFar().CommandTexts();
    // The head ("VR" or the command in its window) goes out again, then the queue continues.
    ASSERT_GE(commands.size(), 9u);
    EXPECT_EQ(commands[0], "");
    EXPECT_EQ(commands[1], "VR");
    EXPECT_EQ(commands[2], commands[1]);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 4, commands.end()),
              (std::vector<std::string>{"", "VR", "SD DIR", ""}));
    EXPECT_EQ(MainForm().Step2Label->FontColor(), clGreen);
}

TEST_F(EndToEnd, DeviceHangingUpMidRunEndsTheRunAndANewRunWorksOnceItIsBack) {
    device->SetHangupAfterCommands(3); // gone when "SD DIR" arrives
    MainForm().DirButton->Click();
    ASSERT_TRUE(RunUntil([&] { return device->IsHungUp(); }, 3000));
    const auto cpuBefore = CpuTime();
    const auto wallBefore = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunEnds());
    const auto cpu = CpuTime() - cpuBefore;
    const auto wall = std::chrono::steady_clock::now() - wallBefore;
    EXPECT_LT(cpu * 3, wall) << "busy after the hang-up";
    EXPECT_EQ(MainForm().DirButton->Tag, 0);
    EXPECT_EQ(MainForm().Step2Label->FontColor(), clBlue);

    ASSERT_TRUE(device->Restart());
    device->SetHangupAfterCommands(0);
    ASSERT_TRUE(GetDir());
    EXPECT_EQ(MainForm().Step2Label->FontColor(), clGreen);
    EXPECT_EQ(MainForm().UpdateFileComboBox->Items.Count(), 7);
}

} // namespace

namespace {

// An operator's run: the list first, then the update, one program run and two port openings.
// In the unprivileged test pass this is where a port left exclusive after the first closing
// would refuse the second opening.
TEST_F(EndToEnd, GetDirThenUpdateInOneRun) {
    ASSERT_TRUE(GetDir());
    ASSERT_TRUE(MainForm().UpdateButton->Enabled());
    const QString chosen = MainForm().UpdateFileComboBox->Text();
    ASSERT_FALSE(chosen.isEmpty());
    MainForm().UpdateButton->Click();
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(app.dialogs->exceptions.empty()) << app.dialogs->exceptions.front().toStdString();
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clGreen);
    const auto commands = device->TranscriptSoFar().CommandTexts();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "SD UPD " + chosen.toStdString()), commands.end());
}

} // namespace
