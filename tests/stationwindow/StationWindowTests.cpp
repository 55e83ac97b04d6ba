// The station window with real widgets on Qt's offscreen platform, running the real station on a
// watched folder into which simulated devices on pseudo-terminals are plugged (their link appears) and
// from which they are pulled (the link goes).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <numeric>

#include "EventLoop.h"
#include "RecordingDialogs.h"
#include "results/ResultSchema.h"
#include "results/ResultStore.h"
#include "sim/TessaroSim.h"
#include "stationwindow/DetailsDialog.h"
#include "stationwindow/ElidedLabel.h"
#include "stationwindow/ShiftChart.h"
#include "stationwindow/SlotsMemory.h"
#include "stationwindow/StationWindow.h"
#include "stationwindow/TileWidget.h"
#include "widgets/LogEntries.h"
#include "widgets/TRichEditLog.h"

namespace {

class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(settingsDir.isValid());
        ASSERT_TRUE(stateDir.isValid());
        // The settings path has to be set before the first QSettings object is made, so it stands
        // here and not in Open. It keeps the tests away from the user's own window size and slot
        // names.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("UpdateSupportTests"));
        // A window opened without --results keeps its records here, never in the user's own store.
        qunsetenv("STATE_DIRECTORY");
        qputenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit());
    }
    // Runs after the test body, so the simulated devices held in its local variables are already
    // gone. The window may be null here, when CloseWindow has let it go or Open never made it.
    void TearDown() override {
        if (window && window->Locked()) {
            window->CloseWithoutAsking();
            // Closing only begins the stop; Locked turns false once the station has ended, and
            // that needs the event loop to run.
            EXPECT_TRUE(RunUntil([&] { return !window->Locked(); }, 20000)) << "the station did not stop";
        }
        // Let go here and not left to the destructor: members are destroyed in reverse order, so
        // results would go before the window whose signal handler appends to it.
        window.reset();
    }

    // The window on the watched folder with these options, started (the update's confirmation answered).
    void Open(const QStringList& arguments, QList<SlotName> slotNames = {}, bool start = true) {
        QStringList all{"tessaro-station", "--ports-from", "dir:" + folder.path()};
        if (!arguments.contains("--results")) all += {"--results", StorePath()};
        const StationWindowOptions options = ParseStationWindowOptions(all + arguments);
        ASSERT_TRUE(options.error.isEmpty()) << options.error.toStdString();
        window = std::make_unique<StationWindow>(options, std::move(slotNames));
        window->show();
        QObject::connect(window.get(), &StationWindow::ResultShown, window.get(),
                         [this](const StationResult& r) { results.push_back(r); });
        if (start) {
            ASSERT_TRUE(window->StartStation()) << dialogs.Recorded().messages.join(u';').toStdString();
        }
    }

    // A simulated device plugged into the folder as `name`.
    std::unique_ptr<sim::TessaroSim> Plug(const QString& name, sim::SimOptions o = {}) {
        o.linkPath = folder.filePath(name).toStdString();
        auto device = std::make_unique<sim::TessaroSim>(std::move(o));
        std::string error;
        EXPECT_TRUE(device->Start(&error)) << error;
        return device;
    }

    int TileOf(const QString& name) const {
        for (int i = 0; i < window->Board().Count(); ++i)
            if (window->Board().Tile(i).Path() == folder.filePath(name)) return i;
        return -1;
    }
    // The words tile `name` shows, "" while it has no tile.
    QString WordsOf(const QString& name) const {
        const int i = TileOf(name);
        return i >= 0 && window->TileAt(i) ? window->TileAt(i)->Words() : QString();
    }
    bool WaitForWords(const QString& name, const QString& words, int timeoutMs = 20000) {
        return RunUntil([&] { return WordsOf(name) == words; }, timeoutMs);
    }
    const StationResult* ResultFor(const QString& name) const {
        for (const StationResult& r : results)
            if (r.facts.path == folder.filePath(name)) return &r;
        return nullptr;
    }
    // The yield as it reads (its spaces that keep a line whole are spaces).
    QString YieldText() const { return window->YieldLabel()->text().replace(QChar(0x00a0), u' '); }
    static int Sum(const QList<int>& values) { return std::accumulate(values.begin(), values.end(), 0); }
    static int Count(const std::vector<std::string>& commands, const std::string& command) {
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    QString StorePath() const { return stateDir.filePath(QStringLiteral("results.sqlite")); }
    static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Maximized on the screen (the offscreen platform puts the frame around the screen's size).
    void ExpectFillsTheScreen(const char* why) const {
        EXPECT_TRUE(window->isMaximized()) << why;
        EXPECT_EQ(window->size(), Screen().size()) << why;
    }
    // Closes the window as a signal does, and lets it go.
    void CloseWindow() {
        window->CloseWithoutAsking();
        ASSERT_TRUE(RunUntil([&] { return !window->Locked(); }, 20000)) << "the station did not stop";
        window.reset();
        results.clear();
    }

    QTemporaryDir folder;
    QTemporaryDir settingsDir;
    QTemporaryDir stateDir;
    // Stands in for the person at the dialogs: it records what was asked or said and gives the
    // answer set beforehand. Confirmations are answered yes unless a test changes confirmAnswer.
    // Declared before the window, so it outlives it.
    RecordingDialogs dialogs;
    std::unique_ptr<StationWindow> window;
    // In order of arrival, oldest first, while the window's own list shows the newest first.
    std::vector<StationResult> results;
};

TEST_F(StationWindowTest, DevicesTurnTheirTilesToPassAndFailAndAFailedTileWaitsForItsPull) {
    Open({"--latest"});
    ASSERT_EQ(dialogs.Recorded().confirmations.size(), 1);
    EXPECT_TRUE(dialogs.Recorded().confirmations[0].contains("the latest listed file"));
    // Locked: a mis-click changes nothing.
    EXPECT_FALSE(window->FileBox()->isEnabled());
    EXPECT_FALSE(window->LatestChoice()->isEnabled());
    EXPECT_FALSE(window->StartButton()->isVisible());
    EXPECT_TRUE(window->UnlockButton()->isVisible());

    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    const auto good = Plug("ttyUSB-good");
    const auto bad = Plug("ttyUSB-bad", refusing);
    // Both devices are plugged together and either may finish first, so the test waits for two
    // results without caring about their order.
    ASSERT_TRUE(RunUntil([&] { return results.size() == 2; }, 30000));
    EXPECT_TRUE(WaitForWords("ttyUSB-good", "PASS"));
    EXPECT_TRUE(WaitForWords("ttyUSB-bad", "FAIL"));
    const TileWidget* failed = window->TileAt(TileOf("ttyUSB-bad"));
    EXPECT_TRUE(failed->Detail().contains("refused")) << failed->Detail().toStdString();
    EXPECT_TRUE(failed->Detail().contains("pull this device")) << failed->Detail().toStdString();
    EXPECT_EQ(Count(good->TranscriptSoFar().CommandTexts(), "SD UPD A000    .KRV"), 1);

    // The tally and the last results, newest first.
    EXPECT_TRUE(
        window->TallyLabel()->text().contains("passed 1   failed 1   already updated 0   in progress 0"))
        << window->TallyLabel()->text().toStdString();
    ASSERT_EQ(window->ResultsList()->count(), 2);
    // Item 0 is the newest entry and results[1] the newer of the two results, so both must speak
    // of the same device. If the refused one ended last, both sides are true; if the good one did,
    // both are false.
    EXPECT_EQ(window->ResultsList()->item(0)->text().contains("FAIL"),
              results[1].report.result == DeviceResult::Refused);

    // The details of the passed device: its traffic as the terminal shows it, and its record.
    DetailsDialog* details = window->ShowDetails(TileOf("ttyUSB-good"));
    ASSERT_NE(details, nullptr);
    const QString log = details->Log()->toPlainText();
    EXPECT_TRUE(log.contains("VR\n")) << "the command echo carries no marker: " << log.toStdString();
    // Lines from the device end with the log marker and the echoed command does not, so these
    // checks tell what was received from what was sent.
    EXPECT_TRUE(log.contains("VR 2.10" + LogMarker())) << log.toStdString();
    EXPECT_TRUE(log.contains("OK UPDATE" + LogMarker())) << log.toStdString();
    EXPECT_TRUE(details->Record()->toPlainText().contains("\"result\": \"accepted\""))
        << details->Record()->toPlainText().toStdString();
    details->close();

    // The failed device is pulled: its tile waits for the next one; the passed one stays as it is.
    ASSERT_TRUE(QFile::remove(folder.filePath("ttyUSB-bad")));
    EXPECT_TRUE(WaitForWords("ttyUSB-bad", "WAITING"));
    EXPECT_EQ(WordsOf("ttyUSB-good"), "PASS");
}

// The shift shows the record the station wrote for each line, also where nothing keeps it.
TEST_F(StationWindowTest, TheShiftListsTheRecordOfEachLineEvenWithNoStore) {
    Open({"--latest", "--results", "none"});
    const auto device = Plug("ttyUSB-unkept");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-unkept") != nullptr; }, 30000));
    const StationResult* r = ResultFor("ttyUSB-unkept");
    EXPECT_EQ(r->record.uid, r->report.attemptId) << "the record of this very attempt";
    EXPECT_EQ(r->record.result, "accepted");
    EXPECT_EQ(r->record.stationSeq, r->sequence);
    EXPECT_TRUE(window->TallyLabel()->text().contains("passed 1   failed 0"))
        << window->TallyLabel()->text().toStdString();
    ASSERT_EQ(window->ResultsList()->count(), 1);
    EXPECT_TRUE(
        window->ResultsList()->item(0)->text().contains(QStringLiteral("#%1 accepted ").arg(r->sequence)))
        << window->ResultsList()->item(0)->text().toStdString();
}

TEST_F(StationWindowTest, AScannedLabelGoesToTheNextDevicePluggedAndIntoItsRecord) {
    Open({"--latest"});
    window->LabelBox()->setFocus();
    // The label is entered before a device is there, so it has to wait in the window until the
    // next one is plugged. The box empties on Return, ready for the next scan.
    QTest::keyClicks(window->LabelBox(), QStringLiteral("UNIT-0042"));
    QTest::keyClick(window->LabelBox(), Qt::Key_Return); // as a scanner ends its text
    EXPECT_TRUE(window->LabelBox()->text().isEmpty());
    const auto device = Plug("ttyUSB-labelled");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-labelled") != nullptr; }, 30000));
    EXPECT_EQ(ResultFor("ttyUSB-labelled")->report.label, "UNIT-0042");
    EXPECT_TRUE(WaitForWords("ttyUSB-labelled", "PASS"));
    EXPECT_TRUE(window->TileAt(TileOf("ttyUSB-labelled"))->Device().contains("label UNIT-0042"));
    // Taken: the next device gets none.
    const auto next = Plug("ttyUSB-next");
    // The first device has already finished when this one is plugged, so a label here could only
    // be one that was used twice.
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-next") != nullptr; }, 30000));
    EXPECT_TRUE(ResultFor("ttyUSB-next")->report.label.isEmpty());
}

TEST_F(StationWindowTest, ABusyCardIsTriedAgainWithItsAttemptsCounted) {
    Open({"--latest", "--retries", "2"});
    sim::SimOptions busy;
    busy.cardState = sim::CardState::Busy;
    const auto device = Plug("ttyUSB-busy", busy);
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-busy") != nullptr; }, 40000));
    const StationResult* r = ResultFor("ttyUSB-busy");
    EXPECT_EQ(r->report.result, DeviceResult::CardBusy);
    // Two retries come on top of the first try: 1 + 2 = 3 attempts, and one SD DIR for each makes
    // three. ResultFor returns the first result for the path, so attempt 3 here also shows that
    // the two earlier attempts were not reported as results of their own.
    EXPECT_EQ(r->report.attempt, 3);
    EXPECT_EQ(Count(device->TranscriptSoFar().CommandTexts(), "SD DIR"), 3);
    EXPECT_EQ(WordsOf("ttyUSB-busy"), "FAIL");
    EXPECT_TRUE(window->TileAt(TileOf("ttyUSB-busy"))->Detail().contains("(attempt 3)"));
    EXPECT_EQ(window->Board().Tile(TileOf("ttyUSB-busy")).Jobs().size(), 3)
        << "each attempt's traffic is kept";
}

// Every attempt is a row of its own: a device that failed once and passed on its second try has two,
// each with its own start and result; the shift counts the device once, also read back after a restart.
TEST_F(StationWindowTest, EveryAttemptIsARowOfItsOwnAndTheDeviceIsCountedOnce) {
    Open({"--latest", "--retries", "1"});
    sim::SimOptions busy;
    busy.cardState = sim::CardState::Busy;
    const auto device = Plug("ttyUSB-twice", busy);
    ASSERT_TRUE(RunUntil(
        [&] {
            const auto sent = device->TranscriptSoFar().SentTexts(sim::SentKind::Reply);
            return std::find(sent.begin(), sent.end(), "SD DIR CARDBUSY?") != sent.end();
        },
        20000));
    device->SetCardState(sim::CardState::Ok); // the second try finds the card ready
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-twice") != nullptr; }, 30000));
    const StationResult* r = ResultFor("ttyUSB-twice");
    ASSERT_EQ(r->report.result, DeviceResult::Accepted);
    EXPECT_EQ(r->report.attempt, 2);
    EXPECT_TRUE(window->TallyLabel()->text().contains("passed 1   failed 0"))
        << window->TallyLabel()->text().toStdString();

    std::vector<ResultRecord> rows;
    {
        QString error;
        auto store = ResultStore::Open(StorePath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        store->Read([&](QSqlDatabase& db) {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(
                QStringLiteral("SELECT %1 FROM results ORDER BY attempt").arg(ResultColumns().join(u','))));
            while (q.next())
                rows.push_back(RecordOfRow(q));
        });
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].attempt, 1);
    EXPECT_EQ(rows[0].result, "card-busy");
    EXPECT_TRUE(rows[0].triedAgain);
    EXPECT_EQ(rows[0].stationSeq, 0) << "no line of its own";
    EXPECT_EQ(rows[1].attempt, 2);
    EXPECT_EQ(rows[1].result, "accepted");
    EXPECT_FALSE(rows[1].triedAgain);
    EXPECT_EQ(rows[1].uid, r->report.attemptId);
    EXPECT_NE(rows[0].uid, rows[1].uid);
    EXPECT_LE(rows[0].ended, rows[1].started) << "each try its own times";
    EXPECT_EQ(rows[0].label, rows[1].label);

    // Read back after a restart: still one device, passed.
    CloseWindow();
    Open({"--latest"}, {}, false);
    EXPECT_TRUE(window->TallyLabel()->text().contains("passed 1   failed 0"))
        << window->TallyLabel()->text().toStdString();
}

TEST_F(StationWindowTest, APullDuringARunShowsLost) {
    Open({"--latest"});
    sim::SimOptions slow;
    // Slows the replies so that the run is still going when the link is removed. With quick
    // replies the device could finish first and show PASS instead of LOST.
    slow.replyDelayMs = 250;
    const auto device = Plug("ttyUSB-pulled", slow);
    ASSERT_TRUE(WaitForWords("ttyUSB-pulled", "UPDATING"));
    // Two commands must have reached the device before the pull, which puts the pull inside the
    // exchange and not before it.
    ASSERT_TRUE(device->WaitForCommands(2, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(QFile::remove(folder.filePath("ttyUSB-pulled")));
    EXPECT_TRUE(WaitForWords("ttyUSB-pulled", "LOST"));
    ASSERT_NE(ResultFor("ttyUSB-pulled"), nullptr);
    EXPECT_EQ(ResultFor("ttyUSB-pulled")->report.result, DeviceResult::Lost);
}

TEST_F(StationWindowTest, StartingAsksAndUnlockingIsADeliberateAct) {
    // Opened without starting, because Open would otherwise start the station with the default yes
    // before the answer can be changed.
    Open({"--file", "1808D"}, {}, false);
    dialogs.Recorded().confirmAnswer = false;
    EXPECT_FALSE(window->StartStation());
    EXPECT_FALSE(window->Locked()) << "started without the confirmation";
    EXPECT_TRUE(dialogs.Recorded().confirmations.value(0).contains("1808D"));

    // A wrong setting is said, and nothing starts.
    window->FileBox()->setText(QStringLiteral("1808D.TXT"));
    // Set to yes first, so that the refusal below can come only from the file name and not from
    // the confirmation.
    dialogs.Recorded().confirmAnswer = true;
    EXPECT_FALSE(window->StartStation());
    EXPECT_EQ(dialogs.Recorded().messages.size(), 1);

    window->FileBox()->setText(QStringLiteral("1808D"));
    ASSERT_TRUE(window->StartStation());
    EXPECT_TRUE(window->Locked());
    dialogs.Recorded().confirmAnswer = false;
    EXPECT_FALSE(window->UnlockSettings());
    EXPECT_TRUE(window->Locked());
    dialogs.Recorded().confirmAnswer = true;
    EXPECT_TRUE(window->UnlockSettings());
    // UnlockSettings returns true once the stop is agreed, but the settings stay locked until the
    // station has really ended.
    ASSERT_TRUE(RunUntil([&] { return !window->Locked(); }, 10000));
    EXPECT_TRUE(window->FileBox()->isEnabled());
    EXPECT_TRUE(window->StartButton()->isVisible());
}

// The page the window's metrics server gives at this moment (the server runs on this thread's loop).
QByteArray MetricsPage(const QString& address) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(address.section(u':', 0, 0)), address.section(u':', 1).toUShort());
    socket.write("GET /metrics HTTP/1.1\r\n\r\n");
    QByteArray answer;
    RunUntil(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    answer += socket.readAll();
    return answer;
}

// --metrics: served from the program's start, across a stop and a start of the station, by the same
// counters as tessaro-update station.
TEST_F(StationWindowTest, TheMetricsCountTheResultsAcrossAStopAndAStart) {
    Open({"--latest"}, {}, false);
    MetricsAddress loopback;
    loopback.host = QHostAddress(QHostAddress::LocalHost);
    QString error;
    ASSERT_TRUE(window->ServeMetrics(loopback, &error)) << error.toStdString();
    const QString said = window->Notices().filter("metrics for Prometheus at").value(0);
    const QString address = said.section(u'/', 2, 2);
    ASSERT_FALSE(address.isEmpty()) << said.toStdString();
    EXPECT_TRUE(MetricsPage(address).contains("\ntessaro_attempts_total{station=\""));

    ASSERT_TRUE(window->StartStation());
    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    const auto good = Plug("ttyUSB-good");
    const auto bad = Plug("ttyUSB-bad", refusing);
    ASSERT_TRUE(RunUntil([&] { return results.size() == 2; }, 30000));
    ASSERT_TRUE(window->UnlockSettings());
    ASSERT_TRUE(RunUntil([&] { return !window->Locked(); }, 10000));
    ASSERT_TRUE(window->StartStation());
    const auto third = Plug("ttyUSB-third");
    ASSERT_TRUE(RunUntil([&] { return results.size() == 3; }, 30000));

    const QString page = QString::fromUtf8(MetricsPage(address));
    ASSERT_TRUE(page.startsWith("HTTP/1.1 200 OK")) << page.toStdString();
    const QString station = QStringLiteral("station=\"") + QSysInfo::machineHostName() + u'"';
    EXPECT_TRUE(page.contains("\ntessaro_results_total{" + station +
                              R"(,result="accepted",file="A000    .KRV"} 2)" + "\n"))
        << page.toStdString();
    EXPECT_TRUE(page.contains("\ntessaro_results_total{" + station +
                              R"(,result="refused",file="A000    .KRV"} 1)" + "\n"))
        << page.toStdString();
    EXPECT_TRUE(page.contains("\ntessaro_attempts_total{" + station + "} 3\n")) << page.toStdString();
    EXPECT_TRUE(page.contains("\ntessaro_devices_in_progress{" + station + "} 0\n")) << page.toStdString();
    EXPECT_TRUE(page.contains("\ntessaro_store_can_record{" + station + "} 1\n")) << page.toStdString();
    EXPECT_TRUE(page.contains("\ntessaro_build_info{" + station + R"(,program="tessaro-station",version=")"))
        << page.toStdString();
}

TEST_F(StationWindowTest, NamedSlotsShowTheirTilesBeforeAnyDevice) {
    Open({"--dry-run"}, {{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")},
                         {QStringLiteral("1-1.3"), QStringLiteral("Slot 4")}});
    ASSERT_EQ(window->Board().Count(), 2);
    EXPECT_EQ(window->TileAt(0)->Words(), "WAITING");
    // Entry 0 stands for the next device and the slots follow in order, so the second slot, Slot
    // 4, is entry 2. Code that turns an entry into a slot has to allow for this shift by one.
    EXPECT_EQ(window->LabelTarget()->count(), 3) << "the next device, or one of the two slots";
    EXPECT_EQ(window->LabelTarget()->itemText(2), "Slot 4");
    // Open did start the station here, so an empty list means the start went through without a
    // question.
    EXPECT_TRUE(dialogs.Recorded().confirmations.isEmpty()) << "a dry run changes nothing on a device";
}

TEST_F(StationWindowTest, ClosingWithoutAskingStopsTheStationAndClosesEveryWindow) {
    Open({"--dry-run"});
    const auto device = Plug("ttyUSB-read");
    ASSERT_TRUE(WaitForWords("ttyUSB-read", "PASS"));
    // A QPointer turns null if the dialog is deleted when it closes, so the later check can accept
    // both a deleted and a hidden dialog.
    QPointer<DetailsDialog> details = window->ShowDetails(TileOf("ttyUSB-read"));
    ASSERT_TRUE(details && details->isVisible());
    window->CloseWithoutAsking(); // as a SIGTERM asks
    // The window is expected to stay until the station has stopped, so once it is hidden Locked
    // must be false as well.
    ASSERT_TRUE(RunUntil([&] { return !window->isVisible(); }, 10000));
    EXPECT_FALSE(window->Locked());
    EXPECT_TRUE(!details || !details->isVisible()) << "a details window would keep the program running";
    EXPECT_TRUE(dialogs.Recorded().confirmations.isEmpty());
}

TEST_F(StationWindowTest, RemembersItsSizeAndItsSlots) {
    Open({"--dry-run"}, {}, false);
    window->showNormal();
    const QSize size = Screen().size() - QSize(67, 59); // sized by hand, within the screen
    window->resize(size);
    ASSERT_TRUE(window->close());
    StationWindow again(ParseStationWindowOptions({"tessaro-station"}), {});
    EXPECT_EQ(again.size(), size);

    RememberSlots({{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")},
                   {QStringLiteral("1-1.4"), QStringLiteral("Slot 5")}});
    const QList<SlotName> remembered = RememberedSlots();
    ASSERT_EQ(remembered.size(), 2);
    EXPECT_EQ(remembered[1].usbPort, "1-1.4");
    EXPECT_EQ(remembered[1].name, "Slot 5");
}

TEST_F(StationWindowTest, ASlotNamedInTheWindowIsRememberedForTheNextStart) {
    Open({"--dry-run"}, {{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")},
                         {QStringLiteral("1-1.3"), QStringLiteral("Slot 4")}});
    // Spaces at the ends are dropped and runs inside become one: "  Front   left " is stored as
    // "Front left".
    dialogs.Recorded().textAnswer = QStringLiteral("  Front   left ");
    ASSERT_TRUE(window->NameSlot(0));
    EXPECT_EQ(dialogs.Recorded().questions.value(0), "Name of the slot at USB port 1-1.2: [Slot 3]");
    EXPECT_EQ(window->Board().Tile(0).Name(), "Front left");
    // Entry 1 is slot 0, since entry 0 is the next device.
    EXPECT_EQ(window->LabelTarget()->itemText(1), "Front left") << "a label can go to it by its new name";
    const QList<SlotName> remembered = RememberedSlots();
    ASSERT_EQ(remembered.size(), 2);
    EXPECT_EQ(remembered[0].usbPort, "1-1.2");
    EXPECT_EQ(remembered[0].name, "Front left");
    EXPECT_EQ(remembered[1].name, "Slot 4");

    // Two slots never share a name; a cancelled question changes nothing.
    dialogs.Recorded().textAnswer = QStringLiteral("Front left");
    EXPECT_FALSE(window->NameSlot(1));
    EXPECT_EQ(dialogs.Recorded().messages.value(0), "another slot is called \"Front left\"");
    // An empty optional stands for a cancelled question, which differs from an answer with no
    // text.
    dialogs.Recorded().textAnswer.reset();
    EXPECT_FALSE(window->NameSlot(1));
    EXPECT_EQ(window->Board().Tile(1).Name(), "Slot 4");
    // F2 on a tile asks too: the keyboard alone names a slot.
    window->TileAt(1)->setFocus();
    QTest::keyClick(window->TileAt(1), Qt::Key_F2);
    // Three questions come from the three NameSlot calls above, one of them for slot 0 and two for
    // slot 1. The key press adds the fourth only when the event loop runs again, hence the wait on
    // the next line.
    EXPECT_EQ(dialogs.Recorded().questions.size(), 3) << "asked once the tile's own handler is over";
    EXPECT_TRUE(RunUntil([&] { return dialogs.Recorded().questions.size() == 4; }, 5000));

    // A device known only by its path has no slot to name.
    const auto device = Plug("ttyUSB-nohub");
    // The named slots stay free: this device has no USB port to match them by and gets a tile of
    // its own.
    ASSERT_TRUE(WaitForWords("ttyUSB-nohub", "PASS"));
    EXPECT_FALSE(window->NameSlot(TileOf("ttyUSB-nohub")));
    EXPECT_TRUE(dialogs.Recorded().messages.last().contains("not on a USB port"));
}

// The devices here are known only by their paths, which name no unit: the units are named by the labels
// scanned for them.
TEST_F(StationWindowTest, EveryResultIsRecordedWithItsLabelAndTheShiftOutlivesARestart) {
    const QStringList options = {"--latest", "--unit-by", "label"};
    const auto scan = [&](const QString& label) {
        QTest::keyClicks(window->LabelBox(), label);
        QTest::keyClick(window->LabelBox(), Qt::Key_Return);
    };
    Open(options);
    scan(QStringLiteral("UNIT-7"));
    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    auto good = Plug("ttyUSB-good");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-good") != nullptr; }, 30000));
    // Plugged with no label scanned: it waits for its scan.
    auto bad = Plug("ttyUSB-bad", refusing);
    ASSERT_TRUE(WaitForWords("ttyUSB-bad", "SCAN LABEL"));
    EXPECT_EQ(bad->TranscriptSoFar().CommandTexts().size(), 0) << "sent to a device before its scan";
    scan(QStringLiteral("UNIT-8"));
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-bad") != nullptr; }, 30000));
    EXPECT_TRUE(window->RecordsWarning()->text().isEmpty()) << window->RecordsWarning()->text().toStdString();
    CloseWindow();

    // In the store, as the station gave them: the label with its unit, the window as their program.
    {
        QString error;
        std::unique_ptr<ResultStore> store = ResultStore::Open(StorePath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        const auto labelled = store->LastDecisive("label:UNIT-7", &error);
        ASSERT_TRUE(labelled.has_value()) << error.toStdString();
        EXPECT_EQ(labelled->result, "accepted");
        EXPECT_EQ(labelled->label, "UNIT-7");
        EXPECT_EQ(labelled->command, "station");
        EXPECT_TRUE(labelled->programVersion.startsWith("tessaro-station "))
            << labelled->programVersion.toStdString();
        EXPECT_EQ(labelled->path, folder.filePath("ttyUSB-good"));
        const auto refused = store->LastDecisive("label:UNIT-8", &error);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->result, "refused");
    }

    // A restart (a crash, a reboot) keeps the shift: its tally and last results come from the store.
    Open(options, {}, false);
    EXPECT_TRUE(window->TallyLabel()->text().contains("passed 1   failed 1   already updated 0"))
        << window->TallyLabel()->text().toStdString();
    ASSERT_EQ(window->ResultsList()->count(), 2);
    EXPECT_TRUE(window->ResultsList()->item(0)->text().contains("FAILED refused"))
        << window->ResultsList()->item(0)->text().toStdString();
    EXPECT_TRUE(window->ResultsList()->item(1)->text().contains("label=\"UNIT-7\""))
        << window->ResultsList()->item(1)->text().toStdString();
    // Two units (the labelled one, and one known by its row alone), one passed at its first attempt.
    EXPECT_EQ(YieldText(), "First-pass yield 50.0 %   final 50.0 % of 2 units");
    EXPECT_EQ(Sum(window->YieldChart()->PassedBars()), 1);
    EXPECT_EQ(Sum(window->YieldChart()->FailedBars()), 1);

    // And the device updated before the restart is not updated again.
    ASSERT_TRUE(window->StartStation());
    good.reset();
    ASSERT_TRUE(RunUntil([&] { return !QFile::exists(folder.filePath("ttyUSB-good")); }, 5000));
    good = Plug("ttyUSB-good");
    scan(QStringLiteral("UNIT-7"));
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-good") != nullptr; }, 30000));
    EXPECT_EQ(ResultFor("ttyUSB-good")->report.result, DeviceResult::AlreadyUpdated);
    EXPECT_EQ(Count(good->TranscriptSoFar().CommandTexts(), "SD UPD A000    .KRV"), 0);
    EXPECT_TRUE(RunUntil([&] { return window->TallyLabel()->text().contains("already updated 1"); }, 5000))
        << window->TallyLabel()->text().toStdString();
    // Found updated decides nothing: the yield stays as it was.
    EXPECT_EQ(YieldText(), "First-pass yield 50.0 %   final 50.0 % of 2 units");

    // A new shift counts from zero, also after the next restart; the records stay.
    dialogs.Recorded().confirmAnswer = false;
    EXPECT_FALSE(window->NewShift());
    EXPECT_EQ(window->ResultsList()->count(), 3);
    dialogs.Recorded().confirmAnswer = true;
    EXPECT_TRUE(window->NewShift());
    EXPECT_EQ(window->ResultsList()->count(), 0);
    EXPECT_TRUE(window->TallyLabel()->text().contains("passed 0   failed 0   already updated 0"));
    CloseWindow();
    Open(options, {}, false);
    EXPECT_EQ(window->ResultsList()->count(), 0);
}

// The shift's yield and its hours, from a store holding retests and re-plugs: a unit (its label, else
// its USB serial number, else its row) passes first when its first decisive attempt of the shift
// passed, finally when any did; attempts that decide nothing, other stations' and other commands'
// rows, and rows from before the shift count for nothing. A restart shows the same.
TEST_F(StationWindowTest, TheShiftsYieldAndHoursAreThoseOfItsRecordsAlsoAfterARestart) {
    // Three whole hours back, so that none of the records lies ahead of the clock.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime h0 = QDateTime(now.date(), QTime(now.time().hour(), 0)).addSecs(-3 * 3600);
    QSettings().setValue(QStringLiteral("shift/since"), h0.addSecs(-30 * 60));
    const QString here = QSysInfo::machineHostName();
    struct Row {
        int minutes; // after h0
        QString label, serial, result, verify;
        QString host = {};
        QString command = QStringLiteral("station");
        bool triedAgain = false; // failed before its update command, and tried again at once
        bool simulated = false;
    };
    const std::vector<Row> rows = {
        {-60, "U-OLD", "", "refused", ""},                // before the shift
        {5, "U1", "", "accepted", ""},                    // U1: first pass
        {10, "U2", "A600U2", "refused", ""},              // U2: passes at its retest
        {15, "", "S3", "no-answer", ""},                  // S3 (no label): passes when re-plugged
        {25, "U4", "", "already-updated", ""},            // U4 decides nothing at all
        {40, "U8", "", "refused", "", "another-station"}, // another station's
        {45, "U9", "", "refused", "", {}, "update"},      // a bench run, not the station's
        {60 + 5, "U2", "A600U2", "accepted", ""},         //
        {60 + 10, "", "S3", "accepted", ""},              //
        {60 + 15, "U4", "", "held", ""},                  //
        {60 + 20, "U4", "", "cut-off", ""},               //
        {60 + 25, "", "", "accepted", ""},                // neither: a unit of its own, passed
        {60 + 30, "", "", "refused", ""},                 // and another, never passed
        {120 + 5, "U5", "", "accepted", "not-checked"},   // U5: not known to be updated: a failure
        {120 + 10, "U5", "", "accepted", "back"},         //   then verified: passes at its retest
        {120 + 15, "U6", "", "not-back", "not-back"},     // U6: never passes
        {120 + 20, "U7", "", "interrupted", ""},          // U7: a stop decides nothing
        {120 + 25, "U7", "", "accepted", "back"},         //   so its first decisive attempt passed
        {120 + 30, "U10", "", "listed", ""},              // a dry run decides nothing
        {120 + 35, "U1", "", "refused", ""},              // U1 failing later: still a first pass
        {120 + 38, "U12", "", "refused", "", {}, "station", false, true}, // a simulated device's trial
        {120 + 40, "U11", "", "cannot-open", "", {}, "station", true},    // U11: its first try failed,
        {120 + 41, "U11", "", "accepted", ""},                            //   the station's retry passed
    };
    {
        QString error;
        std::unique_ptr<ResultStore> store = ResultStore::Open(StorePath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (const Row& row : rows) {
            ResultRecord r;
            r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            r.command = row.command;
            r.started = h0.addSecs(row.minutes * 60);
            r.ended = r.started.addSecs(40);
            r.host = row.host.isEmpty() ? here : row.host;
            r.station = r.host; // the window names its station after the host by default
            r.identity = QStringLiteral("path:/dev/ttyUSB%1").arg(row.minutes);
            r.identityRule = QStringLiteral("path");
            r.usbSerial = row.serial;
            r.label = row.label;
            r.path = QStringLiteral("/dev/ttyUSB%1").arg(row.minutes);
            r.file = QStringLiteral("A000    .KRV");
            r.result = row.result;
            r.verify = row.verify;
            r.triedAgain = row.triedAgain;
            r.simulated = row.simulated;
            ASSERT_TRUE(store->Write(r, &error)) << error.toStdString();
        }
    }
    // Units U1, U2, S3, two rows, U5, U6, U7, U11: first pass U1, the passed row and U7; finally also
    // U2, S3, U5 and U11.
    const QString yield = "First-pass yield 33.3 %   final 77.8 % of 9 units";
    // Decisive attempts per hour: passed, failed.
    const QMap<QString, QPair<int, int>> bars = {
        {h0.toString("HH"), {1, 2}},
        {h0.addSecs(3600).toString("HH"), {3, 1}},
        {h0.addSecs(2 * 3600).toString("HH"), {3, 4}},
    };
    const auto expectShown = [&](const char* when) {
        EXPECT_EQ(YieldText(), yield) << when;
        const ShiftChart* chart = window->YieldChart();
        const QStringList hours = chart->HourNames();
        ASSERT_EQ(chart->PassedBars().size(), hours.size()) << when;
        ASSERT_EQ(chart->FailedBars().size(), hours.size()) << when;
        // From the hour the shift began in to the hour it is now (one more, should the hour turn
        // meanwhile).
        ASSERT_GE(hours.size(), 5) << when;
        EXPECT_LE(hours.size(), 6) << when;
        EXPECT_EQ(hours.first(), h0.addSecs(-3600).toString("HH")) << when;
        for (int i = 0; i < hours.size(); ++i) {
            const QPair<int, int> expected = bars.value(hours[i], {0, 0});
            EXPECT_EQ(chart->PassedBars()[i], expected.first) << when << " hour " << hours[i].toStdString();
            EXPECT_EQ(chart->FailedBars()[i], expected.second) << when << " hour " << hours[i].toStdString();
        }
    };
    Open({"--latest"}, {}, false);
    expectShown("opened on the store");
    // What the numbers mean is said where they are: over the yield and over the bars.
    QWidget* chartArea = window->YieldChart()->findChild<QGraphicsView*>()->viewport();
    for (QWidget* over : {static_cast<QWidget*>(window->YieldLabel()), chartArea}) {
        const QPoint at = over->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, over->mapToGlobal(at));
        QApplication::sendEvent(over, &help);
        const QString shown = QToolTip::text();
        EXPECT_TRUE(shown.contains("label, else its USB serial number")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("accepted and back")) << shown.toStdString();
        QToolTip::hideText();
    }
    CloseWindow();
    Open({"--latest"}, {}, false);
    expectShown("after a restart");

    // A new shift starts from nothing.
    EXPECT_TRUE(window->NewShift());
    EXPECT_EQ(YieldText(), "First-pass yield: no unit decided yet");
    EXPECT_EQ(Sum(window->YieldChart()->PassedBars()) + Sum(window->YieldChart()->FailedBars()), 0);
}

TEST_F(StationWindowTest, ADeviceWhoseLastAttemptWasCutOffIsHeldUntilTheOperatorSaysRunIt) {
    {
        // An earlier station was killed as this device's update command went out.
        QString error;
        // Written straight into the store before a window exists, so that the station finds the
        // cut-off record as it would after a restart.
        std::unique_ptr<ResultStore> store = ResultStore::Open(StorePath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        ResultRecord cut;
        cut.uid = QStringLiteral("rec-cut-1");
        cut.command = QStringLiteral("station");
        cut.started = QDateTime::currentDateTime().addSecs(-60);
        cut.ended = cut.started;
        // Must be built exactly as the station names a device known by its path, or the record
        // would not be matched and the device would be updated.
        cut.identity = "path:" + folder.filePath("ttyUSB-held");
        cut.path = folder.filePath("ttyUSB-held");
        cut.file = QStringLiteral("A000    .KRV");
        cut.result = QString::fromUtf16(kCutOffResult);
        ASSERT_TRUE(store->Write(cut, &error)) << error.toStdString();
    }
    Open({"--latest"});
    auto device = Plug("ttyUSB-held");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-held") != nullptr; }, 30000));
    EXPECT_EQ(ResultFor("ttyUSB-held")->report.result, DeviceResult::Held);
    EXPECT_TRUE(ResultFor("ttyUSB-held")->report.message.contains("rec-cut-1"))
        << ResultFor("ttyUSB-held")->report.message.toStdString();
    EXPECT_TRUE(device->TranscriptSoFar().CommandTexts().empty()) << "a held device is sent nothing";
    EXPECT_TRUE(WaitForWords("ttyUSB-held", "HELD"));
    EXPECT_TRUE(window->TileAt(TileOf("ttyUSB-held"))->Detail().contains("Run held devices"));

    // The operator checked the device and says run it: unlocked, ticked, started again.
    ASSERT_TRUE(window->UnlockSettings());
    ASSERT_TRUE(RunUntil([&] { return !window->Locked(); }, 10000));
    EXPECT_TRUE(window->RerunHeldChoice()->isEnabled());
    window->RerunHeldChoice()->setChecked(true);
    ASSERT_TRUE(window->StartStation());
    EXPECT_FALSE(window->RerunHeldChoice()->isEnabled()) << "locked with the other settings";
    // The held result for this path has to go first, or ResultFor would return it at once and the
    // wait below would end before the new run.
    results.clear();
    device.reset();
    ASSERT_TRUE(RunUntil([&] { return !QFile::exists(folder.filePath("ttyUSB-held")); }, 5000));
    device = Plug("ttyUSB-held");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-held") != nullptr; }, 30000));
    EXPECT_EQ(ResultFor("ttyUSB-held")->report.result, DeviceResult::Accepted);
    EXPECT_EQ(Count(device->TranscriptSoFar().CommandTexts(), "SD UPD A000    .KRV"), 1);
    // Let through for that run only: the next run holds again until it is ticked again.
    ASSERT_TRUE(window->UnlockSettings());
    ASSERT_TRUE(RunUntil([&] { return !window->Locked(); }, 10000));
    // The tick is gone without the test touching it, so a further start would not carry the
    // permission over.
    EXPECT_FALSE(window->RerunHeldChoice()->isChecked());
}

// No record, no update: a store that cannot be had is said before Start, and an updating station sends
// the device no update command: its tile says NOT RECORDED in the fail colour, the tally counts it
// apart (never as updated), and it is run again when plugged in again.
TEST_F(StationWindowTest, ADeviceWhoseAttemptCannotBeRecordedIsSentNoUpdate) {
    QFile blocker(stateDir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Open({"--latest", "--results", stateDir.filePath("blocked/results.sqlite")}, {}, false);
    EXPECT_TRUE(window->RecordsWarning()->isVisibleTo(window.get()));
    EXPECT_TRUE(
        window->RecordsWarning()->text().contains("No update is sent to a device whose attempt cannot "
                                                  "be recorded"))
        << window->RecordsWarning()->text().toStdString();
    ASSERT_TRUE(window->StartStation());
    auto device = Plug("ttyUSB-unkept");
    ASSERT_TRUE(WaitForWords("ttyUSB-unkept", "NOT RECORDED"));
    const int tile = TileOf("ttyUSB-unkept");
    EXPECT_EQ(window->Board().Tile(tile).CurrentView(0).background,
              SlotTile::Background(SlotTile::State::Fail));
    EXPECT_TRUE(window->TileAt(tile)->Detail().contains("the update command was not sent"))
        << window->TileAt(tile)->Detail().toStdString();
    EXPECT_EQ(Count(device->TranscriptSoFar().CommandTexts(), "SD UPD A000    .KRV"), 0);
    EXPECT_EQ(Count(device->TranscriptSoFar().CommandTexts(), "SD PST"), 0);
    EXPECT_TRUE(window->TallyLabel()->text().contains("passed 0   failed 0   already updated 0"))
        << window->TallyLabel()->text().toStdString();
    EXPECT_TRUE(window->TallyLabel()->text().contains("not recorded 1"))
        << window->TallyLabel()->text().toStdString();

    // Not remembered: plugged in again, it is run again (and again sent no update).
    ASSERT_TRUE(QFile::remove(folder.filePath("ttyUSB-unkept")));
    ASSERT_TRUE(WaitForWords("ttyUSB-unkept", "WAITING"));
    device.reset();
    device = Plug("ttyUSB-unkept");
    ASSERT_TRUE(RunUntil([&] { return results.size() == 2; }, 30000));
    EXPECT_EQ(results.back().report.result, DeviceResult::NotRecorded);
    EXPECT_EQ(Count(device->TranscriptSoFar().CommandTexts(), "SD DIR"), 1);
    EXPECT_EQ(Count(device->TranscriptSoFar().CommandTexts(), "SD UPD A000    .KRV"), 0);
}

TEST_F(StationWindowTest, AStoreThatCannotBeWrittenIsSaidInTheWindowAndOnEachResult) {
    // A folder that cannot be made (a file stands in its place), whoever runs the test.
    QFile blocker(stateDir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Open also starts the station and asserts that this works, so a store that fails to open must
    // not stop the start.
    Open({"--dry-run", "--results", stateDir.filePath("blocked/results.sqlite")});
    EXPECT_TRUE(window->RecordsWarning()->text().startsWith("Results are not recorded"))
        << window->RecordsWarning()->text().toStdString();
    EXPECT_TRUE(window->Notices().join('\n').contains("results are not recorded"))
        << window->Notices().join('\n').toStdString();
    const auto device = Plug("ttyUSB-read");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-read") != nullptr; }, 30000));
    // Listed is the result of a dry run, which reads the directory and sends no update. The
    // missing record is added as a note and does not change the result.
    EXPECT_EQ(ResultFor("ttyUSB-read")->report.result, DeviceResult::Listed) << "the station goes on";
    EXPECT_TRUE(ResultFor("ttyUSB-read")->report.notes.join('\n').contains("not recorded"))
        << ResultFor("ttyUSB-read")->report.notes.join('\n').toStdString();
    ASSERT_EQ(window->ResultsList()->count(), 1);
    EXPECT_TRUE(window->ResultsList()->item(0)->text().contains("not recorded"));
}

// A tile's lines, fed a failure with a long reason, at a size: the pixel sizes of the words and of the
// reason, after checking that every line fits in the tile, none over another, at its font's height.
std::pair<int, int> FittedSizes(const QSize& size) {
    TileWidget tile;
    SlotTile::View v;
    v.title = QStringLiteral("Slot 3 (USB port 1-1.2)");
    v.words = QStringLiteral("ALREADY UPDATED");
    v.detail = QStringLiteral("refused: the device refused the update: \"?REFUSED\" - pull this device");
    v.device = QStringLiteral("serial A600XYZ  label UNIT-0042");
    v.versions = QStringLiteral("version 2.10 -> 2.11");
    v.time = QStringLiteral("6.3s");
    v.background = Qt::red;
    v.foreground = Qt::white;
    tile.Show(v);
    tile.resize(size);
    tile.show();
    QCoreApplication::processEvents();
    const QRect inside = tile.contentsRect();
    int bottom = inside.top();
    for (const ElidedLabel* line : tile.Lines()) {
        const QRect r = line->geometry();
        EXPECT_TRUE(inside.contains(r)) << "at " << size.width() << "x" << size.height();
        EXPECT_GE(r.top(), bottom) << "a line over the one before it";
        EXPECT_GE(r.height(), QFontMetrics(line->font()).height()) << line->text().toStdString();
        bottom = r.bottom();
    }
    const ElidedLabel* words = tile.WordsLine();
    EXPECT_LE(QFontMetrics(words->font()).horizontalAdvance(words->text()), words->width())
        << "the words are never cut";
    EXPECT_FALSE(words->Elided());
    return {words->font().pixelSize(), tile.DetailLine()->font().pixelSize()};
}

TEST(TileWidget, TheLettersGrowWithTheTileAndEveryLineFits) {
    // About the tiles of a window of 1066 x 452 with seven tiles, then larger ones.
    int words = 0, detail = 0;
    for (const QSize size : {QSize(250, 110), QSize(420, 200), QSize(640, 360), QSize(960, 540)}) {
        const auto [w, d] = FittedSizes(size);
        EXPECT_GT(w, words) << "the words at " << size.width() << "x" << size.height();
        EXPECT_GT(d, detail) << "the reason at " << size.width() << "x" << size.height();
        EXPECT_GT(w, d * 3 / 2) << "the words stand out";
        words = w;
        detail = d;
    }
    EXPECT_GE(words, 60) << "a large tile is read from across the room";
}

TEST_F(StationWindowTest, OpensFillingTheScreenAndBringsBackOnlyASizeThatFits) {
    Open({"--dry-run"}, {}, false);
    ExpectFillsTheScreen("nothing remembered");
    window.reset();

    // A size larger than the screen (a window once widened past it, another screen) is not brought back.
    {
        QWidget wide;
        wide.setGeometry(QRect(Screen().topLeft(), Screen().size() + QSize(600, 50)));
        QSettings().setValue(QStringLiteral("window/geometry"), wide.saveGeometry());
    }
    Open({"--dry-run"}, {}, false);
    ExpectFillsTheScreen("remembered larger than the screen");
    EXPECT_LE(window->minimumSizeHint().width(), Screen().width());
    window->showNormal();
    const QSize chosen(Screen().width() * 3 / 4, Screen().height() * 4 / 5);
    window->resize(chosen);
    ASSERT_TRUE(window->close());
    window.reset();

    // A kiosk's full screen is not remembered as the window's size.
    Open({"--dry-run", "--kiosk"}, {}, false);
    window->showFullScreen();
    QCoreApplication::processEvents();
    EXPECT_LE(window->width(), Screen().width());
    ASSERT_TRUE(window->close());
    window.reset();
    Open({"--dry-run"}, {}, false);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->size(), chosen);
}

TEST_F(StationWindowTest, NoLabelPathOrReasonWidensATileOrTheWindow) {
    Open({"--latest"});
    window->showNormal();
    window->resize(Screen().size() * 9 / 10);
    const QString label = QString(200, u'L') + QStringLiteral("<b>bold</b>") + QString(189, u'M');
    ASSERT_EQ(label.size(), 400);
    window->LabelBox()->setText(label);
    window->BindLabel();
    EXPECT_TRUE(window->LabelsWaiting()->text().contains(label));
    EXPECT_TRUE(window->LabelsWaiting()->Elided());
    EXPECT_LE(window->minimumSizeHint().width(), Screen().width()) << "the label waiting for its device";

    sim::SimOptions refusing;
    refusing.update = sim::UpdateAnswer::Refuse;
    refusing.refuseText = "?" + std::string(300, 'R');
    const QString name = QStringLiteral("ttyUSB-") + QString(80, u'p');
    auto device = Plug(name, refusing);
    ASSERT_TRUE(RunUntil([&] { return ResultFor(name) != nullptr; }, 30000));
    ASSERT_TRUE(WaitForWords(name, "FAIL"));
    QCoreApplication::processEvents();
    const TileWidget* tile = window->TileAt(TileOf(name));
    EXPECT_LE(window->minimumSizeHint().width(), Screen().width()) << "the label, the path and the reason";
    EXPECT_LE(window->width(), Screen().width());
    EXPECT_LE(tile->minimumSizeHint().width(), 200) << "no text makes a tile wider";
    EXPECT_GT(tile->Detail().count(u'R'), 150) << tile->Detail().toStdString();
    EXPECT_EQ(tile->DetailLine()->ShownLines().size(), 2)
        << tile->DetailLine()->ShownLines().join('|').toStdString();
    EXPECT_TRUE(tile->Device().contains(label)) << "the whole label, cut only where it is drawn";
    EXPECT_TRUE(tile->DetailLine()->Elided());
    // The tooltip holds the whole texts, as text: the markup in the label is shown, not obeyed.
    const QString tip = QTextDocumentFragment::fromHtml(tile->toolTip()).toPlainText();
    EXPECT_TRUE(tip.contains(label)) << tip.toStdString();
    EXPECT_TRUE(tip.contains(tile->Detail()));
    EXPECT_TRUE(tip.contains(folder.filePath(name)));
    // And so do the details.
    DetailsDialog* details = window->ShowDetails(TileOf(name));
    ASSERT_NE(details, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(details->Record()->toPlainText().contains(label));
    EXPECT_LE(details->minimumSizeHint().width(), Screen().width()) << "nor the details window";
    details->close();
}

TEST_F(StationWindowTest, TheStatusLineForgetsALabelOnceItsDeviceHasTakenIt) {
    Open({"--latest"});
    window->LabelBox()->setText(QStringLiteral("UNIT-0077"));
    window->BindLabel();
    EXPECT_TRUE(window->StatusLine()->text().contains("UNIT-0077"));
    const auto device = Plug("ttyUSB-labelled");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-labelled") != nullptr; }, 30000));
    EXPECT_EQ(ResultFor("ttyUSB-labelled")->report.label, "UNIT-0077");
    EXPECT_TRUE(RunUntil([&] { return !window->StatusLine()->text().contains("UNIT-0077"); }, 5000))
        << window->StatusLine()->text().toStdString();
    EXPECT_FALSE(window->LabelsWaiting()->text().contains("UNIT-0077"));
}

TEST_F(StationWindowTest, TheDevicesBoxShowsWhichDevicesAreTakenAndHowTheyBecomeTiles) {
    Open({"--dry-run"}, {}, false);
    EXPECT_TRUE(window->DevicesRules()->text().contains("name=ttyUSB* or name=ttyACM*"))
        << window->DevicesRules()->text().toStdString();
    EXPECT_TRUE(window->DevicesRules()->text().contains("gets a tile"));
    window->DevicesBox()->setText(QStringLiteral("0403:6001 usb-port=1-1.*"));
    EXPECT_TRUE(window->DevicesRules()->text().contains("0403:6001 or usb-port=1-1.*"))
        << window->DevicesRules()->text().toStdString();
    window->DevicesBox()->setText(QStringLiteral("bogus=1"));
    EXPECT_TRUE(window->DevicesRules()->text().contains("bogus=1"))
        << window->DevicesRules()->text().toStdString();
    window.reset();
    Open({"--dry-run"}, {{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")}}, false);
    EXPECT_TRUE(window->DevicesRules()->text().contains("named slot"))
        << window->DevicesRules()->text().toStdString();
}

TEST_F(StationWindowTest, AnEmptyBoardSaysHowToGetTiles) {
    Open({"--latest"}, {}, false);
    EXPECT_TRUE(window->EmptyBoard()->isVisible());
    EXPECT_TRUE(window->EmptyBoard()->text().contains("press Start"))
        << window->EmptyBoard()->text().toStdString();
    EXPECT_TRUE(window->EmptyBoard()->text().contains("--slots FILE"));
    ASSERT_TRUE(window->StartStation());
    EXPECT_FALSE(window->EmptyBoard()->text().contains("press Start")) << "it runs";
    EXPECT_TRUE(window->EmptyBoard()->text().contains("plug in a device"));
    const auto device = Plug("ttyUSB-first");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-first") != nullptr; }, 30000));
    EXPECT_FALSE(window->EmptyBoard()->isVisible());
}

TEST_F(StationWindowTest, TheQuestionsBeforeAStopCountWhatTheTallyCounts) {
    Open({"--latest"});
    sim::SimOptions slow;
    slow.replyDelayMs = 300;
    const auto first = Plug("ttyUSB-a", slow);
    const auto second = Plug("ttyUSB-b", slow);
    ASSERT_TRUE(RunUntil([&] { return window->InProgress() == 2; }, 10000));
    const QRegularExpression inProgress(QStringLiteral("in progress (\\d+)"));
    const QString tally = window->TallyLabel()->text();
    ASSERT_TRUE(inProgress.match(tally).hasMatch()) << tally.toStdString();
    const QString counted = inProgress.match(tally).captured(1);
    EXPECT_EQ(counted, "2");
    dialogs.Recorded().confirmAnswer = false;
    EXPECT_FALSE(window->UnlockSettings());
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.Recorded().confirmations.size(), 3); // the start's, then the two asked here
    for (int i : {1, 2})
        EXPECT_TRUE(dialogs.Recorded().confirmations[i].contains(counted + " device(s)"))
            << dialogs.Recorded().confirmations[i].toStdString();
    // A new shift says what it sets to zero, as the tally says it.
    EXPECT_FALSE(window->NewShift());
    EXPECT_TRUE(dialogs.Recorded().confirmations.last().contains(window->TallyLabel()->text()))
        << dialogs.Recorded().confirmations.last().toStdString();
    dialogs.Recorded().confirmAnswer = true;
}

} // namespace
