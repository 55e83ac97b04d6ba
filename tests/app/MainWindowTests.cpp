// Start-up state, the window layout and step 1 (port search and selection), with real widgets.

#include <QTest>
#include <gtest/gtest.h>

#include "AppFixture.h"
#include "PtyPair.h"
#include "RecordingSerialDevice.h"
#include "app/WindowAids.h"
#include "commx/Pauses.h"

namespace {

// One row of the start-up test: the port listing fed in, then what the window must show for it.
// The text in what also becomes the end of the test's name, so each row needs its own, made of
// letters, digits or underscores.
struct SearchOutcome {
    const char* what;
    PortListing listing;
    QStringList messages;
    TColor step1;
    QStringList entries;
    int portNo;
    bool getDirEnabled;
};

// Shown by the test runner in place of the raw bytes.
void PrintTo(const SearchOutcome& p, std::ostream* os) {
    *os << p.what;
}

// Holds no windows itself: the test body builds them, because the row's listing has to be in place
// before they are created.
class InitialState : public ::testing::TestWithParam<SearchOutcome> {};

TEST_P(InitialState, FollowsTheSearchOutcome) {
    const SearchOutcome& o = GetParam();
    AppWindows app;
    app.ports.listing = o.listing;
    // The first port search runs inside this call, so a listing set later would not reach it. The
    // checks below follow without any press of the search button.
    app.Create();
    TFormMain& m = *app.main;

    EXPECT_EQ(app.dialogs->messages, o.messages);
    EXPECT_EQ(m.Step1Label->FontColor(), o.step1);
    QStringList entries;
    for (int i = 0; i < m.ComPortComboBox->Items.Count(); ++i)
        entries << m.ComPortComboBox->Items[i];
    EXPECT_EQ(entries, o.entries);
    // The last port found is preselected, not the first: with COM1 and COM4 listed the box shows
    // the COM4 entry and the port number is 4. With nothing found the box is empty.
    EXPECT_EQ(m.ComPortComboBox->Text(), o.entries.isEmpty() ? QString() : o.entries.last());
    EXPECT_EQ(m.CommX1->PortNo(), o.portNo);
    EXPECT_EQ(m.DirButton->Enabled(), o.getDirEnabled);

    // The same in every outcome.
    for (TLabel* label : {m.Step2Label, m.Step3Label, m.Step4Label})
        EXPECT_EQ(label->FontColor(), clBlack);
    EXPECT_EQ(m.UpdateFileComboBox->Items.Count(), 0);
    EXPECT_FALSE(m.UpdateFileComboBox->Enabled());
    EXPECT_FALSE(m.UpdateButton->Enabled());
    EXPECT_FALSE(m.DirOldCheckBox->Checked());
    EXPECT_FALSE(m.CommX1->IsOpen());
    EXPECT_EQ(m.CommX1->BitRate(), 9600);
    EXPECT_EQ(m.CommX1->StopBit(), csb2);
    EXPECT_EQ(m.CommX1->TimeOutTrans(), 6000);
    EXPECT_EQ(m.CommX1->TimeOutReceive(), 6000);
    EXPECT_EQ(m.CommX1->FlowCtrl(), cfcRtsCts);
    // Stops here on a null list, since the next line dereferences the pointer.
    ASSERT_TRUE(m.CommandList && m.CommandOptList);
    EXPECT_TRUE(m.CommandList->isEmpty());
    EXPECT_TRUE(m.Timer1->Enabled());
    EXPECT_EQ(m.Timer1->Interval(), 1000);
    EXPECT_EQ(m.Timer1->Tag, tmIdle);
    EXPECT_FALSE(app.terminal->isVisible());
    EXPECT_EQ(app.terminal->RichEdit1->LinesCount(), 1); // one empty line, ready for the first entry
    EXPECT_EQ(app.terminal->RichEdit1->Line(0), QString());
    for (TButton* b : {app.terminal->OpenButton, app.terminal->CloseButton, app.terminal->SendButton,
                       app.terminal->ClearButton})
        EXPECT_TRUE(b->Enabled());
    // Design-time contents never reach the operator.
    EXPECT_EQ(m.UpdateFileComboBox->Text(), QString());
    EXPECT_NE(m.ComPortComboBox->Text(), QStringLiteral("ComPortComboBox"));
}

// The two failing rows differ only in the message shown. Both leave a red label, an empty box,
// port number 1 and Get DIR disabled.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, InitialState,
    ::testing::Values(SearchOutcome{"found",
                                    {PortListing::Ok,
                                     {{QStringLiteral("\\Device\\Serial0"), QStringLiteral("COM1")},
                                      {QStringLiteral("\\Device\\Serial1"), QStringLiteral("COM4")}}},
                                    {},
                                    clGreen,
                                    {QStringLiteral("COM1(\\Device\\Serial0)"),
                                     QStringLiteral("COM4(\\Device\\Serial1)")},
                                    4,
                                    true},
                      SearchOutcome{"none",
                                    {PortListing::NoValues, {}},
                                    {QStringLiteral("Can not find COM port!")},
                                    clRed,
                                    {},
                                    1,
                                    false},
                      SearchOutcome{"unreadable",
                                    {PortListing::KeyNotOpened, {}},
                                    {QStringLiteral("Failed in opening SERIALCOMM key!")},
                                    clRed,
                                    {},
                                    1,
                                    false}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST(MainWindow, LayoutAtTheStoredSize) {
    AppWindows app;
    app.Create();
    TFormMain& m = *app.main;
    EXPECT_EQ(m.windowTitle(), QStringLiteral("Tessaro Update Support"));
    EXPECT_EQ(m.size(), QSize(469, 340));
    // QFont gives back the family asked for, even where the platform draws with a substitute, so
    // this holds on machines without Tahoma. The pixel size would read -1 if the font had been set
    // in points.
    EXPECT_EQ(m.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(m.font().pixelSize(), 13);
    const struct {
        QWidget* w;
        QRect r;
    } controls[] = {
        {m.ComPortComboBox, {96, 40, 217, 24}}, {m.ComSearchButton, {328, 40, 121, 25}},
        {m.DirButton, {96, 94, 121, 25}},       {m.UpdateFileComboBox, {96, 160, 217, 24}},
        {m.UpdateButton, {96, 222, 121, 65}},   {m.DirOldCheckBox, {256, 94, 153, 25}},
    };
    for (const auto& c : controls)
        EXPECT_EQ(c.w->geometry(), c.r) << c.w->metaObject()->className();
    // The labels are held by their top left corner alone; their width and height are left open.
    EXPECT_EQ(m.Step1Label->pos(), QPoint(24, 16));
    EXPECT_EQ(m.Step4Label->pos(), QPoint(24, 200));
    EXPECT_EQ(m.DirButton->text(), QStringLiteral("Get DIR"));
    EXPECT_EQ(m.Step2Label->text(),
              QStringLiteral("Step 2.  Get DIR infomation .  (Pickup newer files from 1808C)"));
    EXPECT_EQ(m.DirOldCheckBox->text(), QStringLiteral("Pickup all .KRV files "));
    // The main window has not been shown by this test, and isVisible() is false for every child of
    // a hidden window. isVisibleTo() tells whether the memo would appear once the window does.
    EXPECT_FALSE(m.Memo1->isVisibleTo(&m));
    // Tab order: port box, search, Get DIR, (memo), file list, Update, check box.
    std::vector<QWidget*> order;
    // The memo is left out, so its place in the chain is not checked.
    const std::vector<QWidget*> wanted = {m.ComPortComboBox,    m.ComSearchButton, m.DirButton,
                                          m.UpdateFileComboBox, m.UpdateButton,    m.DirOldCheckBox};
    QWidget* w = m.ComPortComboBox;
    // The focus chain is a ring that also holds widgets not listed here. The walk keeps the first
    // sighting of each wanted one and passes over the rest; the limit of 50 steps ends it when a
    // wanted widget is never met, and the comparison below then fails on the shorter list.
    for (int i = 0; i < 50 && order.size() < wanted.size(); ++i, w = w->nextInFocusChain())
        if (std::find(wanted.begin(), wanted.end(), w) != wanted.end() &&
            std::find(order.begin(), order.end(), w) == order.end())
            order.push_back(w);
    EXPECT_EQ(order, wanted);

    TFormTerminal& t = *app.terminal;
    EXPECT_EQ(t.windowTitle(), QStringLiteral("Terminal"));
    EXPECT_EQ(t.size(), QSize(635, 457));
    EXPECT_EQ(t.parentWidget(), &m); // owned: no taskbar button, minimised with the main window
    // A widget with a parent is normally drawn inside it; this proves the terminal is a separate
    // window in spite of its parent.
    EXPECT_TRUE(t.isWindow());
    EXPECT_EQ(t.OpenButton->geometry(), QRect(16, 8, 89, 25));
    EXPECT_EQ(t.SendButton->geometry(), QRect(552, 40, 73, 25));
    EXPECT_EQ(t.RichEdit1->geometry(), QRect(0, 97, 635, 360));
    // Shown before the resize because Qt holds back the resize event of a hidden widget until it
    // is shown, and the log might still have its old size when checked.
    t.show();
    t.resize(800, 600); // the log takes the new space, the panel keeps its height
    // The log starts at 97, so a height of 600 leaves it 600 - 97 = 503.
    EXPECT_EQ(t.RichEdit1->geometry(), QRect(0, 97, 800, 503));
    EXPECT_EQ(t.OpenButton->geometry(), QRect(16, 8, 89, 25));
}

TEST(MainWindow, Step1LabelShowsTheTerminalAndClosingOnlyHidesIt) {
    AppWindows app;
    app.Create();
    app.main->show();
    app.terminal->SendButton->Click(); // something in the log
    app.main->Step1LabelClick();
    EXPECT_TRUE(app.terminal->isVisible());
    app.terminal->close();
    EXPECT_FALSE(app.terminal->isVisible());
    app.main->Step1LabelClick();
    EXPECT_TRUE(app.terminal->isVisible());
    // One entry plus the empty line waiting for the next. The log therefore outlives closing and
    // showing the window again.
    EXPECT_EQ(app.terminal->RichEdit1->LinesCount(), 2);
    EXPECT_EQ(app.terminal->RichEdit1->Line(0), LogMarker());
}

TEST(PortSelection, TextOfThePortBoxSetsThePortNumber) {
    AppWindows app;
    app.Create();
    TFormMain& m = *app.main;
    const struct {
        const char16_t* text;
        int port;
    } cases[] = {
        {u"COM12(\\Device\\Serial11)", 12},
        {u"COM7", 7},
        {u"COM", 9},
        {u"COMx", 9},
        {u"com5", 9},
        {u"COM0", 9},
    };
    for (const auto& c : cases) {
        // Texts without a usable number leave the port as it was, so each case starts from 9.
        // Without this, "COM" would still show the 7 of the case before it.
        m.CommX1->SetPortNo(9);
        m.ComPortComboBox->SetText(QString::fromUtf16(c.text));
        // Setting the text from code does not run the box's change handler, so the test calls it.
        m.ComPortComboBoxChange();
        EXPECT_EQ(m.CommX1->PortNo(), c.port) << QString::fromUtf16(c.text).toStdString();
    }
    // Typed by the operator: one change per keystroke.
    m.ComPortComboBox->SetText(QString());
    std::vector<int> seen;
    // Wraps the form's handler and notes the port number after each change, so the values in
    // between can be checked too.
    m.ComPortComboBox->OnChange = [&] {
        m.ComPortComboBoxChange();
        seen.push_back(m.CommX1->PortNo());
    };
    m.CommX1->SetPortNo(9);
    QTest::keyClicks(m.ComPortComboBox, QStringLiteral("COM12"));
    // "C", "CO" and "COM" hold no number and leave 9; "COM1" gives 1 and "COM12" gives 12. Typing
    // a two-digit port thus passes through the one-digit one.
    EXPECT_EQ(seen, (std::vector<int>{9, 9, 9, 1, 12}));
}

TEST(PortSelection, ChangeWhileOpenReopensOnTheNewPort) {
    // Takes the pauses out of opening and closing. The setting outlives this test, so the last
    // line puts it back to 100.
    commx::SetPauseScalePercent(0);
    // Declared before the windows and so destroyed after them: the terminals are still there while
    // the windows close their port.
    PtyPair first, second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    AppWindows app;
    app.ports.listing = {PortListing::Ok,
                         {{QString::fromStdString(first.SlavePath()), QStringLiteral("COM1")},
                          {QString::fromStdString(second.SlavePath()), QStringLiteral("COM2")}}};
    app.Create();
    TFormMain& m = *app.main;
    // Creation has selected the last entry, COM2, so the test goes back to the first before
    // opening.
    m.ComPortComboBox->SetItemIndex(0);
    m.ComPortComboBoxChange();
    app.terminal->OpenButton->Click();
    ASSERT_TRUE(m.CommX1->IsOpen());
    m.ComPortComboBox->SetItemIndex(1);
    m.ComPortComboBoxChange();
    EXPECT_TRUE(m.CommX1->IsOpen());
    EXPECT_EQ(m.CommX1->PortNo(), 2);
    m.CommX1->TransString("hi");
    // The port number alone would also read 2 if the old device had stayed open. Only the bytes
    // show which one is in use.
    EXPECT_EQ(second.Read(2, 2000), "hi");
    EXPECT_EQ(first.Read(1, 100), "");
    commx::SetPauseScalePercent(100);
}

TEST(PortSelection, LeavingThePortBoxNeitherChangesNorReopens) {
    // The box's text equals an entry other than the selected one: Qt selects that entry when
    // editing ends and reports it as picked, though nobody changed anything.
    commx::SetPauseScalePercent(0);
    int opens = 0;
    // Held by pointer so that the test can destroy the windows at a chosen moment, while the
    // counters their handlers refer to still exist.
    auto app = std::make_unique<AppWindows>();
    app->opener = [&](int, const serial::OpenOptions&) -> serial::SerialDevicePtr {
        ++opens;
        return std::make_shared<RecordingSerialDevice>();
    };
    app->ports.listing = {PortListing::Ok,
                          {{QStringLiteral("\\Device\\Serial0"), QStringLiteral("COM1")},
                           {QStringLiteral("\\Device\\Serial1"), QStringLiteral("COM4")}}};
    app->Create();
    TFormMain& m = *app->main;
    int changes = 0;
    m.ComPortComboBox->OnChange = [&] {
        ++changes;
        m.ComPortComboBoxChange();
    };
    m.show();
    m.activateWindow();
    // Without an active window the box gets no real focus, and the end of editing that this test
    // is about would not occur.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m));
    m.ComPortComboBox->SetText(QStringLiteral("COM1(\\Device\\Serial0)")); // entry 1 stays selected
    // Makes the port agree with the text by hand. A false pick of COM1 would leave this number at
    // 1 and still reopen, so the counts of changes and opens are what give it away.
    m.CommX1->SetPortNo(1);
    app->terminal->OpenButton->Click();
    ASSERT_EQ(opens, 1);

    m.ComPortComboBox->setFocus();
    QTest::keyClick(m.ComPortComboBox, Qt::Key_Return);
    m.DirButton->setFocus();
    EXPECT_FALSE(m.ComPortComboBox->hasFocus());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(m.CommX1->PortNo(), 1);

    // The windows go with the focus in the box: no handler runs while the members go.
    m.ComPortComboBox->setFocus();
    // Restores the mismatch, since the end of editing may have moved the selection: entry 1 is
    // selected while the text is that of entry 0.
    m.ComPortComboBox->SetItemIndex(1);
    m.ComPortComboBox->SetText(QStringLiteral("COM1(\\Device\\Serial0)"));
    // From here on m refers to a destroyed window, so only the local counter may be read.
    app.reset();
    EXPECT_EQ(changes, 0);
    commx::SetPauseScalePercent(100);
}

TEST(PortSelection, EmptySearchAfterASuccessfulOneKeepsGetDirAndThePort) {
    AppWindows app;
    app.ports.listing = {PortListing::Ok, {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("COM3")}}};
    app.Create();
    TFormMain& m = *app.main;
    ASSERT_EQ(m.CommX1->PortNo(), 3);
    // The second search reads the listing afresh, so changing it here is enough.
    app.ports.listing = {PortListing::NoValues, {}};
    m.ComSearchButton->Click();
    EXPECT_EQ(app.dialogs->messages, QStringList{QStringLiteral("Can not find COM port!")});
    EXPECT_EQ(m.ComPortComboBox->Items.Count(), 0);
    EXPECT_EQ(m.ComPortComboBox->Text(), QString());
    // Compare the start-up case with no ports, where this button is disabled: an empty search does
    // not enable it, but does not take it away either.
    EXPECT_TRUE(m.DirButton->Enabled());
    EXPECT_EQ(m.CommX1->PortNo(), 3);
    EXPECT_EQ(m.Step1Label->FontColor(), clRed);
}

TEST(PortSelection, UnreadablePortValueEndsTheSearchKeepingWhatWasRead) {
    AppWindows app;
    app.ports.throwRegistryError = true;
    app.Create();
    TFormMain& m = *app.main;
    EXPECT_EQ(app.dialogs->exceptions, QStringList{QStringLiteral("Invalid data type for x.")});
    EXPECT_EQ(m.Step1Label->FontColor(), clBlue);
    ASSERT_EQ(m.ComPortComboBox->Items.Count(), 1);
    EXPECT_EQ(m.ComPortComboBox->Items[0], QStringLiteral("COM3(a)"));
    // The error cuts the search off before a port is selected. The entry already read stays in the
    // list, but the port number keeps its start value and Get DIR stays disabled.
    EXPECT_EQ(m.ComPortComboBox->ItemIndex(), -1);
    EXPECT_EQ(m.CommX1->PortNo(), 1);
    EXPECT_FALSE(m.DirButton->Enabled());
    // The queue exists all the same.
    ASSERT_TRUE(m.CommandList != nullptr);
}

TEST(Failures, FailedOpenIsReportedOnceAndEndsTheOuterHandlerToo) {
    AppWindows app;
    app.ports.listing = {PortListing::Ok, {{QStringLiteral("/nonexistent/tty"), QStringLiteral("COM1")}}};
    app.Create();
    TFormMain& m = *app.main;
    TFormTerminal& t = *app.terminal;
    // All four terminal buttons start enabled. Closing first disables Send, so the later check can
    // tell that the failed open left it alone.
    t.CloseButton->Click();
    ASSERT_FALSE(t.SendButton->Enabled());

    // "Get DIR" pressed by the operator: the open fails inside it.
    QTest::mouseClick(m.DirButton, Qt::LeftButton);
    // A real mouse event brings the exception to the application's report instead of to the
    // caller. Comparing the whole list also proves it was reported just once.
    EXPECT_EQ(app.dialogs->exceptions, QStringList{QStringLiteral("Can not open the COM port.")});
    // The tag and the blue label are set before the open and stay. The commands and the timer mode
    // would come after it, so the queue is empty and the timer idle.
    EXPECT_EQ(m.DirButton->Tag, 1);
    EXPECT_EQ(m.Step2Label->FontColor(), clBlue);
    EXPECT_TRUE(m.CommandList->isEmpty());
    EXPECT_EQ(m.Timer1->Tag, tmIdle);
    EXPECT_FALSE(t.OpenButton->Enabled());
    EXPECT_TRUE(t.CloseButton->Enabled());
    EXPECT_FALSE(t.SendButton->Enabled()); // unchanged
    EXPECT_EQ(m.CommX1->Tag, 0);
    EXPECT_FALSE(m.CommX1->IsOpen());
    // The report adds the full stop that the exception's own text lacks.
    EXPECT_EQ(Dialogs::ExceptionReportText(QStringLiteral("Can not open the COM port")),
              QStringLiteral("Can not open the COM port."));
    // The title is the last part of the path with its first letter large and the others small, so
    // the S inside the name is lowered.
    EXPECT_EQ(Dialogs::ApplicationTitleFromPath(QStringLiteral("/usr/bin/UpdateSupport")),
              QStringLiteral("Updatesupport"));
}

} // namespace
