// The station window with real widgets on Qt's offscreen platform, running the real station on a
// watched folder into which simulated devices on pseudo-terminals are plugged (their link appears) and
// from which they are pulled (the link goes).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "EventLoop.h"
#include "RecordingDialogs.h"
#include "results/ResultStore.h"
#include "sim/TessaroSim.h"
#include "stationwindow/DetailsDialog.h"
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
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("UpdateSupportTests"));
        // A window opened without --results keeps its records here, never in the user's own store.
        qunsetenv("STATE_DIRECTORY");
        qputenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit());
    }
    void TearDown() override {
        if (window && window->Locked()) {
            window->CloseWithoutAsking();
            EXPECT_TRUE(RunUntil([&] { return !window->Locked(); }, 20000)) << "the station did not stop";
        }
        window.reset();
    }

    // The window on the watched folder with these options, started (the update's confirmation answered).
    void Open(const QStringList& arguments, QList<SlotName> slotNames = {}, bool start = true) {
        QStringList all{"tessaro-station", "--ports-from", "dir:" + folder.path()};
        if (!arguments.contains("--results")) all += {"--results", StorePath()};
        const StationWindowOptions options = ParseStationWindowOptions(all + arguments);
        ASSERT_TRUE(options.error.isEmpty()) << options.error.toStdString();
        window = std::make_unique<StationWindow>(options, std::move(slotNames));
        window->resize(1100, 700);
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
    static int Count(const std::vector<std::string>& commands, const std::string& command) {
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    QString StorePath() const { return stateDir.filePath(QStringLiteral("results.sqlite")); }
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
    RecordingDialogs dialogs;
    std::unique_ptr<StationWindow> window;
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
    EXPECT_EQ(window->ResultsList()->item(0)->text().contains("FAIL"),
              results[1].report.result == DeviceResult::Refused);

    // The details of the passed device: its traffic as the terminal shows it, and its record.
    DetailsDialog* details = window->ShowDetails(TileOf("ttyUSB-good"));
    ASSERT_NE(details, nullptr);
    const QString log = details->Log()->toPlainText();
    EXPECT_TRUE(log.contains("VR\n")) << "the command echo carries no marker: " << log.toStdString();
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
    EXPECT_EQ(r->report.attempt, 3);
    EXPECT_EQ(Count(device->TranscriptSoFar().CommandTexts(), "SD DIR"), 3);
    EXPECT_EQ(WordsOf("ttyUSB-busy"), "FAIL");
    EXPECT_TRUE(window->TileAt(TileOf("ttyUSB-busy"))->Detail().contains("(attempt 3)"));
    EXPECT_EQ(window->Board().Tile(TileOf("ttyUSB-busy")).Jobs().size(), 3)
        << "each attempt's traffic is kept";
}

TEST_F(StationWindowTest, APullDuringARunShowsLost) {
    Open({"--latest"});
    sim::SimOptions slow;
    slow.replyDelayMs = 250;
    const auto device = Plug("ttyUSB-pulled", slow);
    ASSERT_TRUE(WaitForWords("ttyUSB-pulled", "UPDATING"));
    ASSERT_TRUE(device->WaitForCommands(2, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(QFile::remove(folder.filePath("ttyUSB-pulled")));
    EXPECT_TRUE(WaitForWords("ttyUSB-pulled", "LOST"));
    ASSERT_NE(ResultFor("ttyUSB-pulled"), nullptr);
    EXPECT_EQ(ResultFor("ttyUSB-pulled")->report.result, DeviceResult::Lost);
}

TEST_F(StationWindowTest, StartingAsksAndUnlockingIsADeliberateAct) {
    Open({"--file", "1808D"}, {}, false);
    dialogs.Recorded().confirmAnswer = false;
    EXPECT_FALSE(window->StartStation());
    EXPECT_FALSE(window->Locked()) << "started without the confirmation";
    EXPECT_TRUE(dialogs.Recorded().confirmations.value(0).contains("1808D"));

    // A wrong setting is said, and nothing starts.
    window->FileBox()->setText(QStringLiteral("1808D.TXT"));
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
    ASSERT_TRUE(RunUntil([&] { return !window->Locked(); }, 10000));
    EXPECT_TRUE(window->FileBox()->isEnabled());
    EXPECT_TRUE(window->StartButton()->isVisible());
}

TEST_F(StationWindowTest, NamedSlotsShowTheirTilesBeforeAnyDevice) {
    Open({"--dry-run"}, {{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")},
                         {QStringLiteral("1-1.3"), QStringLiteral("Slot 4")}});
    ASSERT_EQ(window->Board().Count(), 2);
    EXPECT_EQ(window->TileAt(0)->Words(), "WAITING");
    EXPECT_EQ(window->LabelTarget()->count(), 3) << "the next device, or one of the two slots";
    EXPECT_EQ(window->LabelTarget()->itemText(2), "Slot 4");
    EXPECT_TRUE(dialogs.Recorded().confirmations.isEmpty()) << "a dry run changes nothing on a device";
}

TEST_F(StationWindowTest, ClosingWithoutAskingStopsTheStationAndClosesEveryWindow) {
    Open({"--dry-run"});
    const auto device = Plug("ttyUSB-read");
    ASSERT_TRUE(WaitForWords("ttyUSB-read", "PASS"));
    QPointer<DetailsDialog> details = window->ShowDetails(TileOf("ttyUSB-read"));
    ASSERT_TRUE(details && details->isVisible());
    window->CloseWithoutAsking(); // as a SIGTERM asks
    ASSERT_TRUE(RunUntil([&] { return !window->isVisible(); }, 10000));
    EXPECT_FALSE(window->Locked());
    EXPECT_TRUE(!details || !details->isVisible()) << "a details window would keep the program running";
    EXPECT_TRUE(dialogs.Recorded().confirmations.isEmpty());
}

TEST_F(StationWindowTest, RemembersItsSizeAndItsSlots) {
    Open({"--dry-run"}, {}, false);
    window->resize(1213, 741);
    ASSERT_TRUE(window->close());
    StationWindow again(ParseStationWindowOptions({"tessaro-station"}), {});
    EXPECT_EQ(again.size(), QSize(1213, 741));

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
    dialogs.Recorded().textAnswer = QStringLiteral("  Front   left ");
    ASSERT_TRUE(window->NameSlot(0));
    EXPECT_EQ(dialogs.Recorded().questions.value(0), "Name of the slot at USB port 1-1.2: [Slot 3]");
    EXPECT_EQ(window->Board().Tile(0).Name(), "Front left");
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
    dialogs.Recorded().textAnswer.reset();
    EXPECT_FALSE(window->NameSlot(1));
    EXPECT_EQ(window->Board().Tile(1).Name(), "Slot 4");
    // F2 on a tile asks too: the keyboard alone names a slot.
    window->TileAt(1)->setFocus();
    QTest::keyClick(window->TileAt(1), Qt::Key_F2);
    EXPECT_EQ(dialogs.Recorded().questions.size(), 3) << "asked once the tile's own handler is over";
    EXPECT_TRUE(RunUntil([&] { return dialogs.Recorded().questions.size() == 4; }, 5000));

    // A device known only by its path has no slot to name.
    const auto device = Plug("ttyUSB-nohub");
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

TEST_F(StationWindowTest, ADeviceWhoseLastAttemptWasCutOffIsHeldUntilTheOperatorSaysRunIt) {
    {
        // An earlier station was killed as this device's update command went out.
        QString error;
        std::unique_ptr<ResultStore> store = ResultStore::Open(StorePath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        ResultRecord cut;
        cut.uid = QStringLiteral("rec-cut-1");
        cut.command = QStringLiteral("station");
        cut.started = QDateTime::currentDateTime().addSecs(-60);
        cut.ended = cut.started;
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
    EXPECT_FALSE(window->RerunHeldChoice()->isChecked());
}

TEST_F(StationWindowTest, AStoreThatCannotBeWrittenIsSaidInTheWindowAndOnEachResult) {
    // A folder that cannot be made (a file stands in its place), whoever runs the test.
    QFile blocker(stateDir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Open({"--dry-run", "--results", stateDir.filePath("blocked/results.sqlite")});
    EXPECT_TRUE(window->RecordsWarning()->text().startsWith("Results are not recorded"))
        << window->RecordsWarning()->text().toStdString();
    EXPECT_TRUE(window->Notices().join('\n').contains("results are not recorded"))
        << window->Notices().join('\n').toStdString();
    const auto device = Plug("ttyUSB-read");
    ASSERT_TRUE(RunUntil([&] { return ResultFor("ttyUSB-read") != nullptr; }, 30000));
    EXPECT_EQ(ResultFor("ttyUSB-read")->report.result, DeviceResult::Listed) << "the station goes on";
    EXPECT_TRUE(ResultFor("ttyUSB-read")->report.notes.join('\n').contains("not recorded"))
        << ResultFor("ttyUSB-read")->report.notes.join('\n').toStdString();
    ASSERT_EQ(window->ResultsList()->count(), 1);
    EXPECT_TRUE(window->ResultsList()->item(0)->text().contains("not recorded"));
}

} // namespace
