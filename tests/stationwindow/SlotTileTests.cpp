// A tile's states, fed the station's events by hand: what the operator reads from across the room.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "QtPrinters.h"
#include "stationwindow/SlotTile.h"
#include "stationwindow/SlotsFile.h"
#include "stationwindow/TileBoard.h"

namespace {

// Sets only the path, USB port and serial number; other fields keep their defaults. A short name
// such as "ttyUSB-0" in a tile's title must therefore come from the path, as no system name is
// filled in here.
PortFacts Facts(const QString& path, const QString& usbPort = {}, const QString& serial = {}) {
    PortFacts f;
    f.path = path;
    f.usb.usbPort = usbPort;
    f.usb.serialNumber = serial;
    return f;
}

// Callers write the type as StationCore::Active, because in this file the bare name Active means
// this function. A run that is waiting to be tried again is passed with id 0, as no session has
// begun for it yet.
StationCore::Active Active(const PortFacts& f, int id, StationJob::Kind kind = StationJob::Run,
                           int attempt = 1, bool waiting = false) {
    StationCore::Active a;
    a.id = id;
    a.kind = kind;
    a.facts = f;
    a.attempt = attempt;
    a.waitingToRetry = waiting;
    return a;
}

// The version and the 4200 ms are fixed, and the tests look for them as "version 2.10" and "4.2s".
// Identity and label stay at their defaults, so a test about naming the unit must set them on the
// returned value.
StationResult Result(const PortFacts& f, DeviceResult result, const QString& message = {}, int attempt = 1) {
    StationResult r;
    r.facts = f;
    r.report.path = f.path;
    r.report.result = result;
    r.report.message = message;
    r.report.version = QStringLiteral("2.10");
    r.report.elapsedMs = 4200;
    r.report.attempt = attempt;
    return r;
}

// Takes a new tile through plug, run and verdict for each result, and gathers the background of
// each final state so that the colours can be compared once the loop is done.
TEST(SlotTile, EachVerdictHasItsWordsItsColourAndItsReason) {
    struct Case {
        DeviceResult result;
        SlotTile::State state;
        const char* words;
        const char* detailHas;
    };
    const PortFacts f = Facts("/dev/ttyUSB0", "1-1.2", "A600XYZ");
    std::map<SlotTile::State, QRgb> colours;
    // The last column is only a part of the detail to look for. "refused: ?REFUSED" shows that the
    // result's name and the device's own message are joined, while a result without a message,
    // such as no-answer, still has to say something.
    for (const Case c : {Case{DeviceResult::Accepted, SlotTile::State::Pass, "PASS", "accepted"},
                         Case{DeviceResult::Listed, SlotTile::State::Pass, "PASS", "listed"},
                         Case{DeviceResult::Refused, SlotTile::State::Fail, "FAIL", "refused: ?REFUSED"},
                         Case{DeviceResult::NoAnswer, SlotTile::State::Fail, "FAIL", "no-answer"},
                         Case{DeviceResult::AlreadyUpdated, SlotTile::State::AlreadyUpdated,
                              "ALREADY UPDATED", "nothing was sent"},
                         Case{DeviceResult::NotBack, SlotTile::State::NotBack, "NOT BACK", "did not answer"},
                         Case{DeviceResult::Lost, SlotTile::State::Lost, "LOST", "pulled during its run"},
                         Case{DeviceResult::Interrupted, SlotTile::State::Stopped, "STOPPED", "stopped"},
                         Case{DeviceResult::Held, SlotTile::State::Held, "HELD", "Run held devices"},
                         Case{DeviceResult::NotRecorded, SlotTile::State::NotRecorded, "NOT RECORDED",
                              "could not be recorded"}}) {
        SCOPED_TRACE(c.words);
        SlotTile tile(QStringLiteral("Slot 3"), QStringLiteral("1-1.2"));
        tile.Plugged(f);
        // The last two arguments are the clock and the number of attempts allowed. With one
        // attempt allowed the detail is the bare step, without an "attempt 1 of" in front; the
        // retry test below passes 3 and gets that prefix.
        tile.Running(Active(f, 1), QStringLiteral("dir: waiting for SD DIR"), 100, 1);
        EXPECT_EQ(tile.CurrentState(), SlotTile::State::Updating);
        EXPECT_EQ(tile.CurrentView(100).detail, "dir: waiting for SD DIR");
        // Only these four results bring a message. For the others it is empty, so words such as
        // "nothing was sent", "pulled during its run" and "Run held devices" must come from the
        // tile itself.
        const QString message = c.result == DeviceResult::Refused   ? QStringLiteral("?REFUSED")
                                : c.result == DeviceResult::NotBack ? QStringLiteral("did not answer again")
                                : c.result == DeviceResult::Interrupted
                                    ? QStringLiteral("stopped while waiting")
                                : c.result == DeviceResult::NotRecorded
                                    ? QStringLiteral("the update command was not sent: its attempt could "
                                                     "not be recorded first (the disk is full)")
                                    : QString();
        tile.Finished(Result(f, c.result, message));
        EXPECT_EQ(tile.CurrentState(), c.state);
        // The view is asked for long after the verdict, at 9000 for a run begun at 100. The time
        // must still read "4.2s", from the report's 4200 ms, and not go on counting with the
        // clock.
        const SlotTile::View v = tile.CurrentView(9000);
        EXPECT_EQ(v.title, "Slot 3");
        EXPECT_EQ(v.words, c.words) << "the state in words, never colour alone";
        EXPECT_TRUE(v.detail.contains(QString::fromUtf8(c.detailHas))) << v.detail.toStdString();
        EXPECT_TRUE(v.device.contains("A600XYZ")) << v.device.toStdString();
        EXPECT_EQ(v.versions, "version 2.10");
        if (c.result != DeviceResult::AlreadyUpdated) {
            EXPECT_EQ(v.time, "4.2s");
        }
        // Keyed by state, so Accepted and Listed share the entry for Pass, and Refused and
        // NoAnswer the one for Fail: ten results leave eight entries.
        colours[c.state] = v.background.rgb();
    }
    // Each state its own colour, but a device sent nothing for want of a record, which is a failure's.
    EXPECT_EQ(colours[SlotTile::State::NotRecorded], colours[SlotTile::State::Fail]);
    // NotRecorded shares its colour with Fail on purpose. Left in, it would give eight states but
    // at most seven colours, and the count below could not match.
    colours.erase(SlotTile::State::NotRecorded);
    std::set<QRgb> distinct;
    for (const auto& [state, rgb] : colours)
        distinct.insert(rgb);
    EXPECT_EQ(distinct.size(), colours.size());
}

// A verdict has to outlast everything but the pull, so that a failed device cannot be taken for
// one still to be run. After the pull the tile is free again but keeps the last verdict in its
// detail.
TEST(SlotTile, AFailedTileStaysFailedUntilItsDeviceIsPulled) {
    const PortFacts f = Facts("/dev/ttyUSB0", "1-1.2", "A1");
    SlotTile tile(QStringLiteral("Slot 1"), QStringLiteral("1-1.2"));
    tile.Plugged(f);
    tile.Running(Active(f, 1), {}, 0, 1);
    tile.Finished(Result(f, DeviceResult::Refused, QStringLiteral("?REFUSED")));
    EXPECT_TRUE(tile.CurrentView(0).detail.contains("pull this device"));
    tile.Plugged(f); // the same device seen again (an event for it) changes nothing
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Fail);
    tile.Pulled();
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Waiting);
    EXPECT_TRUE(tile.CurrentView(0).detail.contains("last: FAIL"))
        << tile.CurrentView(0).detail.toStdString();
    // The pull also empties the list of jobs. Without that, the next device's list would read 1, 2
    // and the first device's traffic would be shown as its own.
    EXPECT_TRUE(tile.Jobs().isEmpty());
    // A new device starts afresh.
    tile.Plugged(Facts("/dev/ttyUSB0", "1-1.2", "B2"));
    tile.Running(Active(Facts("/dev/ttyUSB0", "1-1.2", "B2"), 2), QStringLiteral("dir: VR"), 0, 1);
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Updating);
    EXPECT_EQ(tile.Jobs(), QList<int>{2});
}

// Pull and verdict reach the tile as separate events, here with the pull first. The tile must hold
// its running state between them, or it would look empty while a run is still open.
TEST(SlotTile, APullDuringTheRunWaitsForTheVerdictAndLostStaysUntilTheNextDevice) {
    const PortFacts f = Facts("/dev/ttyUSB0", {}, {});
    SlotTile tile(QStringLiteral("Slot 1"));
    tile.Plugged(f);
    tile.Running(Active(f, 1), QStringLiteral("update: SD UPD"), 0, 1);
    tile.Pulled();
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Updating) << "the verdict decides, not the pull";
    tile.Finished(Result(f, DeviceResult::Lost, QStringLiteral("the port went away")));
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Lost);
    // A second pull after the verdict must not clear the tile, unlike a pull after FAIL. The
    // device is already gone when LOST appears, so clearing it here could hide the loss from the
    // operator.
    tile.Pulled();
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Lost);
    // The same facts as before are enough to start afresh, because the tile had seen its device
    // pulled. In the test above, the same call with the device still in place changes nothing.
    tile.Plugged(f);
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Waiting);
}

TEST(SlotTile, RetriesAndVerificationShowTheirAttemptAndStep) {
    const PortFacts f = Facts("/dev/ttyUSB0", "1-1.1", "A1");
    SlotTile tile(QStringLiteral("Slot 1"), QStringLiteral("1-1.1"));
    tile.Plugged(f);
    tile.Running(Active(f, 1), QStringLiteral("dir: SD DIR"), 0, 3);
    EXPECT_EQ(tile.CurrentView(0).detail, "attempt 1 of 3 - dir: SD DIR");
    // Between attempts no session runs, hence id 0 and no step. The detail names the attempt to
    // come, 2 of 3, and the 0 must not enter the list of jobs, which is checked below to be 1, 2,
    // 3.
    tile.Running(Active(f, 0, StationJob::Run, 2, true), {}, 0, 3);
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Retrying);
    EXPECT_EQ(tile.CurrentView(0).words, "TRYING AGAIN");
    EXPECT_EQ(tile.CurrentView(0).detail, "next: attempt 2 of 3");
    tile.Running(Active(f, 2, StationJob::Run, 2), QStringLiteral("dir: VR"), 0, 3);
    // Reading the version back is a job of its own with its own id, and its kind alone turns the
    // tile from updating to verifying. No verdict has come yet, so its id joins those of the
    // attempts before it.
    tile.Running(Active(f, 3, StationJob::ReadVersion), QStringLiteral("dir: VR"), 0, 3);
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Verifying);
    EXPECT_EQ(tile.Jobs(), (QList<int>{1, 2, 3})) << "every attempt's traffic stays with the device";
    StationResult r = Result(f, DeviceResult::Accepted, {}, 2);
    // The arrow between versions needs the version read after the update as well; the plain
    // results of the first test have only the one reported and show "version 2.10".
    r.verify = StationResult::Back;
    r.versionBefore = QStringLiteral("2.10");
    r.versionAfter = QStringLiteral("2.11");
    tile.Finished(r);
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::Pass);
    EXPECT_EQ(tile.CurrentView(0).versions, "version 2.10 -> 2.11");
    EXPECT_TRUE(tile.CurrentView(0).detail.contains("(attempt 2)"));
}

// A device waiting for its label says so and gets nothing; a device known only by its place shows that
// it is a new unit at every plug; a unit scanned on the pins of a finished one starts a tile of its own.
TEST(SlotTile, ADeviceWaitingForItsLabelAndTheRuleThatNamesTheUnit) {
    const PortFacts slot = Facts("/dev/ttyUSB0", "1-1.2");
    SlotTile tile(QStringLiteral("Slot 1"), QStringLiteral("1-1.2"));
    tile.Plugged(slot);
    tile.AwaitingLabel(slot);
    EXPECT_EQ(tile.CurrentState(), SlotTile::State::ScanLabel);
    SlotTile::View v = tile.CurrentView(0);
    EXPECT_EQ(v.words, "SCAN LABEL");
    EXPECT_TRUE(v.detail.contains("nothing is sent")) << v.detail.toStdString();
    // A tile that needs the operator to act must not look like an empty one, so its background has
    // to differ from that of Waiting.
    EXPECT_NE(v.background, SlotTile::Background(SlotTile::State::Waiting));

    // Identity and label are separate: this run has a label, yet its identity is the USB port. The
    // tile must show both the label and the warning that the place does not name the unit.
    StationCore::Active a = Active(slot, 1);
    a.identity = {DeviceIdentity::UsbPort, QStringLiteral("usb-port:1-1.2")};
    a.label = QStringLiteral("U-1");
    tile.Running(a, QStringLiteral("SD DIR"), 0, 1);
    StationResult r = Result(slot, DeviceResult::Accepted);
    // The verdict has to bring the same identity and label as the run, since Result() leaves them
    // unset and the device line is read only after the verdict.
    r.identity = a.identity;
    r.report.label = a.label;
    tile.Finished(r);
    v = tile.CurrentView(0);
    EXPECT_TRUE(v.device.contains("new unit at every plug")) << v.device.toStdString();
    EXPECT_TRUE(v.device.contains("label U-1")) << v.device.toStdString();

    // The next unit on the same pins, scanned: its tile begins afresh.
    StationCore::Active next = Active(slot, 2);
    // No pull comes between the two units, so the new run itself has to reset the tile. Job 1
    // already had its verdict, so the list becomes 2 alone, where attempts without a verdict
    // between them add up. The first unit's "version 2.10" must go as well.
    next.identity = {DeviceIdentity::Label, QStringLiteral("label:U-2")};
    next.label = QStringLiteral("U-2");
    tile.Running(next, QStringLiteral("VR"), 0, 1);
    EXPECT_EQ(tile.Jobs(), QList<int>{2});
    v = tile.CurrentView(0);
    EXPECT_TRUE(v.device.contains("label U-2")) << v.device.toStdString();
    EXPECT_FALSE(v.device.contains("new unit at every plug")) << "a label names the unit";
    EXPECT_TRUE(v.versions.isEmpty()) << "the last unit's versions on the new one";
}

TEST(TileBoard, NamedSlotsTakeTheirUsbPortsOthersGetTilesOfTheirOwnUpToTheLimit) {
    TileBoard board({{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")},
                     {QStringLiteral("1-1.3"), QStringLiteral("Slot 4")}});
    ASSERT_EQ(board.Count(), 2);
    // The tile is chosen by USB port and not by order of arrival: 1-1.3 is the second slot named,
    // so the first device plugged in lands on tile 1 and tile 0 stays empty.
    board.Plugged(Facts("/dev/ttyUSB0", "1-1.3", "A"));
    EXPECT_EQ(board.Tile(1).Path(), "/dev/ttyUSB0");
    EXPECT_TRUE(board.Tile(1).Present());
    EXPECT_FALSE(board.Tile(0).Present());
    board.Plugged(Facts("/dev/ttyS0")); // a port the station does not run: no tile
    EXPECT_EQ(board.Count(), 2);
    board.Running(
        {Active(Facts("/dev/ttyUSB1", "2-1", "B"), 7)}, [](int) { return QString(); }, 0, 1);
    ASSERT_EQ(board.Count(), 3) << "a device run in no named slot gets a tile of its own";
    EXPECT_EQ(board.Tile(2).CurrentState(), SlotTile::State::Updating);
    EXPECT_EQ(board.Tile(2).Name(), "USB port 2-1");
    // A pull brings only the path, so the board has to find the tile by the path its device came
    // with, although the slot itself was named by USB port.
    board.Pulled("/dev/ttyUSB0");
    EXPECT_FALSE(board.Tile(1).Present());

    // Two more places than the board may hold, each with a path of its own and no USB port. The
    // last two get no tile but are counted, so the operator can be told that some devices are not
    // shown.
    TileBoard unnamed;
    for (int i = 0; i < TileBoard::kMostTiles + 2; ++i)
        unnamed.Finished(
            Result(Facts(QStringLiteral("/tmp/ports/ttyUSB-%1").arg(i)), DeviceResult::Accepted));
    EXPECT_EQ(unnamed.Count(), TileBoard::kMostTiles);
    EXPECT_EQ(unnamed.Overflow(), 2);
    EXPECT_EQ(unnamed.Tile(0).Name(), "Slot 1 (ttyUSB-0)");
    // A pulled device leaves its tile on the board. The board is full here, so if the tile were
    // not found again by its path, this plug could not be shown at all.
    unnamed.Pulled("/tmp/ports/ttyUSB-0");
    unnamed.Plugged(Facts("/tmp/ports/ttyUSB-0")); // the same place again: its tile
    EXPECT_EQ(unnamed.Count(), TileBoard::kMostTiles);
    EXPECT_EQ(unnamed.Tile(0).CurrentState(), SlotTile::State::Waiting) << "a new device on a passed place";
    EXPECT_TRUE(unnamed.Tile(0).Present());
}

TEST(TileBoard, OnlyTheSlotsSomeoneNamedAreRemembered) {
    TileBoard board({{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")}});
    // The port's name also serves as the serial number. Each verdict makes a tile, so 1-1.4
    // becomes tile 1 and 1-1.5 tile 2, behind the named slot at 0.
    for (const char* port : {"1-1.4", "1-1.5"})
        board.Finished(
            Result(Facts(QStringLiteral("/dev/ttyUSB-%1").arg(port), port, port), DeviceResult::Accepted));
    ASSERT_EQ(board.Count(), 3);
    QString error;
    ASSERT_TRUE(board.Rename(2, QStringLiteral("Back right"), &error)) << error.toStdString();
    const QList<SlotName> kept = board.Slots();
    ASSERT_EQ(kept.size(), 2) << "the tile USB port 1-1.4 made for itself is made again when needed";
    EXPECT_EQ(kept[0].name, "Slot 3");
    EXPECT_EQ(kept[1].usbPort, "1-1.5");
    EXPECT_EQ(kept[1].name, "Back right");

    struct Case {
        int index;
        const char* name;
        const char* error;
    };
    // All three try to rename tile 1, which nobody has named yet: a name of blanks only, a name
    // already used by tile 0, and one of 41 characters, a single one over the limit.
    for (const Case c :
         {Case{1, "   ", "a slot needs a name"}, Case{1, "Slot 3", "another slot is called \"Slot 3\""},
          Case{1, "0123456789012345678901234567890123456789X", "a slot's name has at most 40 characters"}}) {
        EXPECT_FALSE(board.Rename(c.index, QString::fromLatin1(c.name), &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(SlotsFile, LinesOfUsbPortAndName) {
    QString error;
    // The comment line and the empty line give no slot. Blanks or a tab end the USB port, and the
    // rest is the name: its inner blanks stay, while the trailing ones and the carriage return are
    // dropped, giving "Slot 4 (left)".
    const auto good =
        ParseSlots(QStringLiteral("# hub A\n1-1.2  Slot 3\n\n1-1.3\tSlot 4 (left)  \r\n"), &error);
    ASSERT_TRUE(good) << error.toStdString();
    ASSERT_EQ(good->size(), 2);
    EXPECT_EQ((*good)[0].usbPort, "1-1.2");
    EXPECT_EQ((*good)[0].name, "Slot 3");
    EXPECT_EQ((*good)[1].name, "Slot 4 (left)");
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case c : {Case{"1-1.2\n", "line 1: a USB port and a name are needed"},
                         Case{"1-1.2 A\n1-1.2 B\n", "line 2: USB port 1-1.2 is named twice"}}) {
        EXPECT_FALSE(ParseSlots(QString::fromUtf8(c.text), &error));
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
    }
    QString many;
    // The loop includes its upper bound, which makes one line too many. Both places take the
    // number, as in "1-0 S0", so no port comes twice and the limit is the only rule broken.
    for (int i = 0; i <= TileBoard::kMostTiles; ++i)
        many += QStringLiteral("1-%1 S%1\n").arg(i);
    EXPECT_FALSE(ParseSlots(many, &error));
    EXPECT_EQ(error, "line 33: more than 32 slots");
}

} // namespace

TEST(TileBoard, ATileADeviceMakesForItselfNeverReadsAsANamedSlot) {
    // Each case: the slots named, then where a device comes that no slot covers; the name its tile
    // gets must be no slot's name and use no slot's number.
    struct Case {
        QList<SlotName> named;
        PortFacts arrives;
        const char* expected;
    };
    // The number tried first is the tile's position, not the lowest one free. With Slot 3 and Slot
    // 4 named, the third tile tries 3, then 4, and gets 5. Letter case and added words do not free
    // a number: "slot 2 (left)" still takes 2. A tile with a USB port falls back to a number only
    // when its usual name is taken.
    const Case cases[] = {
        {{{QStringLiteral("1-1.2"), QStringLiteral("Slot 3")},
          {QStringLiteral("1-1.3"), QStringLiteral("Slot 4")}},
         Facts("/tmp/ports/ttyUSB-x"),
         "Slot 5 (ttyUSB-x)"},
        {{{QStringLiteral("1-1.2"), QStringLiteral("slot 2 (left)")}},
         Facts("/tmp/ports/ttyUSB-y"),
         "Slot 3 (ttyUSB-y)"},
        {{{QStringLiteral("1-1.2"), QStringLiteral("Slot 2")}},
         Facts("/tmp/ports/ttyUSB-z"),
         "Slot 3 (ttyUSB-z)"},
        {{{QStringLiteral("1-1.2"), QStringLiteral("USB port 1-1.7")}},
         Facts("/dev/ttyUSB0", "1-1.7"),
         "Slot 2 (USB port 1-1.7)"},
        {{{QStringLiteral("1-1.2"), QStringLiteral("Slot 12")}},
         Facts("/tmp/ports/ttyUSB-w"),
         "Slot 2 (ttyUSB-w)"}, // 12 is not 1
    };
    for (const Case& c : cases) {
        TileBoard board(c.named);
        // A verdict alone is enough to make a tile, without a plug or a run before it. The new
        // tile goes at the end, which is why the last index is read below.
        board.Finished(Result(c.arrives, DeviceResult::Accepted));
        ASSERT_EQ(board.Count(), c.named.size() + 1);
        EXPECT_EQ(board.Tile(board.Count() - 1).Name(), QString::fromLatin1(c.expected))
            << c.named[0].name.toStdString();
    }
    // Named in the window after its tile came: the next tile passes over that name too.
    TileBoard board;
    board.Finished(Result(Facts("/dev/ttyUSB0", "1-1.1"), DeviceResult::Accepted));
    QString error;
    // Renaming changes the name but not the port: this tile still belongs to 1-1.1. The device on
    // 1-1.2 therefore gets a second tile, and since its usual name is now taken, that one becomes
    // "Slot 2 (USB port 1-1.2)".
    ASSERT_TRUE(board.Rename(0, QStringLiteral("USB port 1-1.2"), &error)) << error.toStdString();
    board.Finished(Result(Facts("/dev/ttyUSB1", "1-1.2"), DeviceResult::Accepted));
    ASSERT_EQ(board.Count(), 2);
    EXPECT_EQ(board.Tile(1).Name(), "Slot 2 (USB port 1-1.2)");
}
