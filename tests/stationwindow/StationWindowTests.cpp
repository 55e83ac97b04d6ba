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
#include "app/vcl/LogEntries.h"
#include "app/vcl/TRichEditLog.h"
#include "sim/TessaroSim.h"
#include "stationwindow/DetailsDialog.h"
#include "stationwindow/SlotsMemory.h"
#include "stationwindow/StationWindow.h"
#include "stationwindow/TileWidget.h"

namespace {

class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("UpdateSupportTests"));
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
        const StationWindowOptions options = ParseStationWindowOptions(
            QStringList{"tessaro-station", "--ports-from", "dir:" + folder.path()} + arguments);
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

    QTemporaryDir folder;
    QTemporaryDir settingsDir;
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
    window->resize(913, 641);
    ASSERT_TRUE(window->close());
    StationWindow again(ParseStationWindowOptions({"tessaro-station"}), {});
    EXPECT_EQ(again.size(), QSize(913, 641));

    RememberSlots({{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")},
                   {QStringLiteral("1-1.4"), QStringLiteral("Slot 5")}});
    const QList<SlotName> remembered = RememberedSlots();
    ASSERT_EQ(remembered.size(), 2);
    EXPECT_EQ(remembered[1].usbPort, "1-1.4");
    EXPECT_EQ(remembered[1].name, "Slot 5");
}

} // namespace
