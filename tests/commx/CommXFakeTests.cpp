// The serial component against the recording fake device: call order, arguments, messages.

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "EventLoop.h"
#include "NoteRecorder.h"
#include "OpenFailure.h"
#include "ProbedCommX.h"
#include "RecordingSerialDevice.h"
#include "commx/CommX.h"
#include "commx/Pauses.h"

using namespace serial;

namespace {

class CommXFake : public ::testing::Test {
protected:
    // The pause scale is set through a free function and not per component, so TearDown has to put
    // it back to 100 or the zero would carry over into later tests.
    void SetUp() override { commx::SetPauseScalePercent(0); }
    void TearDown() override { commx::SetPauseScalePercent(100); }
    // The device of the latest open. It needs at least one opening that was not refused, as
    // `back()` on an empty vector is undefined; after a reopen it means the new device, and the
    // old one is reached through `devices`.
    RecordingSerialDevice& Device() { return *devices.back(); }

    // Opens like the terminal does: two stop bits at 115200.
    void OpenForLink(TCommX& c) {
        // Both settings are made on a closed component, which just stores them; PortOpen is what
        // brings them to the device.
        c.SetStopBit(csb2);
        c.SetBitRate(115200);
        c.PortOpen();
    }

    std::vector<int> openedPorts;
    std::vector<std::shared_ptr<RecordingSerialDevice>> devices;
    std::function<void(RecordingSerialDevice&)> prepare;
    bool refuseOpen = false;
    // Every component of these tests opens through the fixture.
    DeviceOpener opener = [this](int portNo, const OpenOptions&) -> Opening {
        openedPorts.push_back(portNo);
        if (refuseOpen) return nullptr;
        devices.push_back(std::make_shared<RecordingSerialDevice>());
        if (prepare) prepare(*devices.back());
        return SerialDevicePtr(devices.back());
    };
    NoteRecorder notes;
};

// What a half-duplex burst did from call `from` on: "RTS on" / "RTS off", "write <size>" and, with
// `queueLooks`, "queued <bytes>" for each look at the output queue; with `toRtsOff` up to the first
// "RTS off".
std::vector<std::string> BurstSteps(const std::vector<RecordingSerialDevice::Call>& calls, size_t from,
                                    bool queueLooks, bool toRtsOff) {
    std::vector<std::string> seen;
    for (size_t i = from; i < calls.size(); ++i) {
        // Any code other than SETRTS is labelled "RTS off", a DTR change included, so `from`
        // should point past the calls made while opening.
        if (calls[i].name == "EscapeCommFunction")
            seen.push_back(calls[i].args[0] == SETRTS ? "RTS on" : "RTS off");
        else if (calls[i].name == "WriteStart")
            seen.push_back("write " + std::to_string(calls[i].args[0]));
        else if (queueLooks && calls[i].name == "ClearCommError")
            seen.push_back("queued " + std::to_string(calls[i].args[0]));
        // Looks at the last label, so calls that get no label do not matter. Whatever the device
        // records after the switch back is left out, which keeps the result the same however late
        // the snapshot was taken.
        if (toRtsOff && !seen.empty() && seen.back() == "RTS off") break;
    }
    return seen;
}

std::vector<std::string> Prefix(const std::vector<std::string>& v, size_t n) {
    // The bound keeps a list shorter than `n` from being read past its end; it comes back whole
    // and then simply fails the comparison.
    return {v.begin(), v.begin() + static_cast<long>(std::min(n, v.size()))};
}

// Fixes the sequence in which PortOpen brings the stored settings to the device. The order matters
// to the other tests too, since the first refused step decides which message an open fails with.
TEST_F(CommXFake, OpenAppliesEverySettingInOrder) {
    ProbedCommX c(opener);
    c.SetPortNo(4);
    c.SetTimeOutTrans(6000);
    c.SetTimeOutReceive(5000);
    OpenForLink(c);
    ASSERT_TRUE(c.IsOpen());
    EXPECT_EQ(openedPorts, std::vector<int>{4});

    const std::vector<std::string> expected = {
        "SetupComm",       "PurgeComm",    "PurgeComm",    "GetCommState", "SetCommState",
        "SetCommState",    "SetCommState", "SetCommState", "SetCommState", "GetCommTimeouts",
        "SetCommTimeouts", "SetCommState", "SetCommState", "SetCommMask"};
    // A snapshot whose indexes match `expected`. Only the first 14 names are compared, because
    // more calls may follow the open, among them those of the receive thread.
    const auto calls = Device().Calls();
    EXPECT_EQ(Prefix(Device().CallNames(), expected.size()), expected);
    EXPECT_EQ(calls[0].args, (std::vector<long long>{2048, 2048}));
    EXPECT_EQ(calls[1].args, std::vector<long long>{5});
    EXPECT_EQ(calls[2].args, std::vector<long long>{10});
    // The receive timeout of 5000 lands in the third value and the transmit timeout of 6000 in the
    // fifth; the other three stay zero.
    EXPECT_EQ(calls[10].args, (std::vector<long long>{0, 0, 5000, 0, 6000}));
    EXPECT_EQ(calls[13].args, std::vector<long long>{0xC1});

    const auto states = Device().CommStates();
    // One state for each SetCommState in the list above: five before the timeouts and two after
    // them.
    ASSERT_EQ(states.size(), 7u);
    const Dcb& last = states.back();
    EXPECT_EQ(last.DCBlength, 28u);
    EXPECT_EQ(last.BaudRate, 115200u);
    EXPECT_EQ(last.ByteSize, 8);
    EXPECT_EQ(last.Parity, NOPARITY);
    EXPECT_EQ(last.StopBits, TWOSTOPBITS);
    EXPECT_EQ(last.Flags, 0x2017u);
    // Both limits are a quarter of the receive buffer: 2048 / 4 = 512.
    EXPECT_EQ(last.XonLim, 512);
    EXPECT_EQ(last.XoffLim, 512);
    EXPECT_EQ(last.XonChar, 17);
    EXPECT_EQ(last.XoffChar, 19);
    EXPECT_EQ(c.HalfWaitTim(), 1);
    c.PortClose();
}

// The second open must fail before it asks the opener for anything: the handle, the number of
// devices and the number of recorded calls all have to stay as they were.
TEST_F(CommXFake, OpenWhileOpenRaisesAndLeavesThePort) {
    TCommX c(opener);
    c.PortOpen();
    const auto handle = c.Handle();
    const auto callsBefore = Device().Calls().size();
    const auto failure = OpenFailure(c);
    ASSERT_TRUE(failure) << "no exception";
    EXPECT_STREQ(failure->what(), "Already opened the COM poer");
    EXPECT_EQ(c.Handle(), handle);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(Device().Calls().size(), callsBefore);
    c.PortClose();
}

// The opener hands back an empty opening, so no device exists and Device() must not be used here.
// The handle has to read as invalid after the exception.
TEST_F(CommXFake, MissingPortRaisesAndStaysClosed) {
    refuseOpen = true;
    TCommX c(opener);
    const auto failure = OpenFailure(c);
    ASSERT_TRUE(failure) << "no exception";
    EXPECT_STREQ(failure->what(), "Can not open the COM port");
    EXPECT_EQ(c.Handle(), INVALID_HANDLE_VALUE);
}

// One way for an open to fail: `configure` stores a value in the closed component, `refuse` makes
// the device reject it, and `message` is the text the exception must carry.
struct FailingSetting {
    const char* what;
    std::function<void(TCommX&)> configure;
    std::function<void(RecordingSerialDevice&)> refuse;
    const char* message;
    // Needed only when the component itself objects to the stored value. Where the device did the
    // refusing, a new device without `refuse` is cure enough, so the default does nothing.
    std::function<void(TCommX&)> cure = [](TCommX&) {};

    // Shown by the test runner in place of the raw bytes.
    void PrintTo(const FailingSetting& p, std::ostream* os) { *os << p.what; }
};

class CommXFailingOpen : public CommXFake, public ::testing::WithParamInterface<FailingSetting> {};

// An open that fails halfway already owns a device, so it has to close it before raising. The
// second open on the same component then shows that no thread, handle or flag of the first attempt
// stands in the way.
TEST_P(CommXFailingOpen, ClosesThePortAndRaisesTheSettersMessage) {
    const auto& p = GetParam();
    prepare = p.refuse;
    TCommX c(opener);
    p.configure(c);
    const auto failure = OpenFailure(c);
    ASSERT_TRUE(failure) << "no exception";
    EXPECT_STREQ(failure->what(), p.message);
    EXPECT_FALSE(c.IsOpen());
    // Still the device of the failed open; the PortOpen below adds another one and moves Device()
    // on to it.
    EXPECT_TRUE(Device().IsClosed());
    // The failure left nothing behind: the next open with a cured device works.
    prepare = nullptr;
    // Must come after the checks on the failure and before the next open, which applies the stored
    // settings again from the start.
    p.cure(c);
    c.PortOpen();
    EXPECT_TRUE(c.IsOpen());
    c.PortClose();
}

// Builds a `refuse` function from a description of the bad state. The validator answers true for
// an acceptable state, hence the negation. `bad` is captured by value in both lambdas because the
// validator stays in the device long after this function has returned.
auto RefuseState(std::function<bool(const Dcb&)> bad) {
    return [bad](RecordingSerialDevice& d) { d.SetStateValidator([bad](const Dcb& x) { return !bad(x); }); };
}

// The validator sees each SetCommState of the open, so a row gets its own message only because a
// setting enters the DCB at its own step. An 'A' as XonChar, for example, is not there yet when
// the bit rate is set. The last row has no `refuse`: the device accepts everything and the
// component itself turns down a rate of 9, so its cure is to store 10, the lowest rate shown to
// work.
INSTANTIATE_TEST_SUITE_P(
    Setters, CommXFailingOpen,
    ::testing::Values(FailingSetting{"buffers", [](TCommX&) {},
                                     [](RecordingSerialDevice& d) { d.FailCall("SetupComm"); },
                                     "Can not create COM buffer"},
                      FailingSetting{"bitrate", [](TCommX& c) { c.SetBitRate(1200); },
                                     RefuseState([](const Dcb& d) { return d.BaudRate == 1200; }),
                                     "Error at BitRate setting"},
                      FailingSetting{"charsize", [](TCommX& c) { c.SetCharSize(7); },
                                     RefuseState([](const Dcb& d) { return d.ByteSize == 7; }),
                                     "Error at CharSize setting"},
                      FailingSetting{"parity", [](TCommX& c) { c.SetParityBit(cpbOdd); },
                                     RefuseState([](const Dcb& d) { return d.Parity == ODDPARITY; }),
                                     "Error at ParityBit setting"},
                      FailingSetting{"stopbits", [](TCommX& c) { c.SetStopBit(csb1p5); },
                                     RefuseState([](const Dcb& d) { return d.StopBits == ONE5STOPBITS; }),
                                     "Error at StopBit setting"},
                      FailingSetting{"flow", [](TCommX& c) { c.SetFlowCtrl(cfcXonXoff); },
                                     RefuseState([](const Dcb& d) { return d.Flags == 0x1313; }),
                                     "Error at FlowCtrl setting"},
                      FailingSetting{"timeouts", [](TCommX&) {},
                                     [](RecordingSerialDevice& d) { d.FailCall("SetCommTimeouts"); },
                                     "Error at TimeOut setting"},
                      FailingSetting{"xon", [](TCommX& c) { c.SetXonChar('A'); },
                                     RefuseState([](const Dcb& d) { return d.XonChar == 'A'; }),
                                     "Error at XonChar setting"},
                      FailingSetting{"xoff", [](TCommX& c) { c.SetXoffChar('B'); },
                                     RefuseState([](const Dcb& d) { return d.XoffChar == 'B'; }),
                                     "Error at XoffChar setting"},
                      FailingSetting{"bitrate below 10", [](TCommX& c) { c.SetBitRate(9); }, nullptr,
                                     "Can not create TX thread", [](TCommX& c) { c.SetBitRate(10); }}),
    [](const auto& testInfo) {
        // Test names in GoogleTest may hold only letters, digits and underscores, so "bitrate
        // below 10" becomes "bitrate_below_10". Rows must still differ after this replacement. The
        // cast to unsigned char is needed because isalnum is undefined for negative values.
        std::string n = testInfo.param.what;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(CommXFake, ClosedComponentMakesNoDeviceCall) {
    {
        // The inner scope makes the destructor run before the final check, so destroying a
        // component that was not opened is covered as well.
        TCommX c(opener);
        c.PortClose();
        EXPECT_FALSE(c.TransChar('x'));
        EXPECT_TRUE(c.TransBlock("", 0)); // nothing to send is success, even closed
        EXPECT_TRUE(c.TransString(""));
        EXPECT_EQ(c.GetTransLength(), 0);
        EXPECT_EQ(c.GetReceiveLength(), 0);
        char buf[4];
        // A read on a closed port gives -1, not 0, so a caller can tell it from a read that found
        // no data; the two length queries above give 0.
        EXPECT_EQ(c.ReceiveBlock(buf, 4), -1);
        EXPECT_FALSE(c.IsCtsSignal());
        EXPECT_FALSE(c.IsRlsdSignal());
        c.SendBreak();
        c.SetBitRate(19200); // stored only
        EXPECT_EQ(c.BitRate(), 19200);
    }
    EXPECT_TRUE(openedPorts.empty());
}

// Values outside the two enumerations neither raise nor reach the driver: the number of states
// stays the same, and the getter returns the odd value as it was given.
TEST_F(CommXFake, ParityOrStopBitOutsideTheRangeIsOnlyStored) {
    TCommX c(opener);
    c.PortOpen();
    const auto before = Device().CommStates().size();
    c.SetParityBit(static_cast<TCommParityBits>(7));
    c.SetStopBit(static_cast<TCommStopBits>(9));
    EXPECT_EQ(Device().CommStates().size(), before);
    EXPECT_EQ(static_cast<int>(c.ParityBit()), 7);
    c.PortClose();
}

TEST_F(CommXFake, ReceiveBufferOnAnOpenPortResizesAndFollowsWithFlowLimits) {
    TCommX c(opener);
    c.PortOpen();
    const auto before = Device().Calls().size();
    // The driver takes both sizes in one call, receive first, so the unchanged transmit size of
    // 2048 goes along with the new one. The flow limits depend on the receive size and must be
    // sent again: 4096 / 4 = 1024.
    c.SetBufLenReceive(4096);
    const auto calls = Device().Calls();
    ASSERT_GE(calls.size(), before + 2);
    EXPECT_EQ(calls[before].name, "SetupComm");
    EXPECT_EQ(calls[before].args, (std::vector<long long>{4096, 2048}));
    EXPECT_EQ(calls[before + 1].name, "SetCommState");
    EXPECT_EQ(Device().CommStates().back().XonLim, 1024);
    EXPECT_EQ(Device().CommStates().back().XoffLim, 1024);
    c.PortClose();
}

// A setter stores its value before trying the device and does not roll it back. After the
// exception the property and the DCB both hold the refused value, while the port goes on working.
TEST_F(CommXFake, FailingSetterOnAnOpenPortKeepsItOpenWithTheValueStored) {
    TCommX c(opener);
    c.PortOpen();
    Device().SetStateValidator([](const Dcb& d) { return d.ByteSize != 5; });
    EXPECT_THROW(c.SetCharSize(5), ECommError);
    EXPECT_TRUE(c.IsOpen());
    EXPECT_EQ(c.CharSize(), 5);
    EXPECT_EQ(c.DCB().ByteSize, 5);
    // A rate the half-duplex timing cannot use is refused without reaching the driver.
    const auto states = Device().CommStates().size();
    // This 5 is a bit rate, not the character size from above. The unchanged number of states
    // shows that the check comes before SetCommState.
    EXPECT_THROW(c.SetBitRate(5), ECommError);
    EXPECT_EQ(Device().CommStates().size(), states);
    EXPECT_TRUE(c.IsOpen());
    c.PortClose();
}

// Setting the port number on an open component closes and reopens it, even when the number is the
// same, so callers must expect a new device and the loss of whatever the old one held.
TEST_F(CommXFake, SamePortNumberStillReopens) {
    TCommX c(opener);
    c.SetPortNo(3);
    c.PortOpen();
    c.SetPortNo(3);
    EXPECT_EQ(openedPorts, (std::vector<int>{3, 3}));
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0]->IsClosed());
    EXPECT_TRUE(c.IsOpen());
    c.PortClose();
    EXPECT_TRUE(devices[1]->IsClosed());
}

TEST_F(CommXFake, CloseDropsLinesAndClearsBothDirections) {
    TCommX c(opener);
    c.PortOpen();
    const auto before = Device().Calls().size();
    c.PortClose();
    auto names = Device().CallNames();
    // `names` now starts at the first call of the close, whereas `calls` below keeps the whole
    // record and is therefore indexed from `before`.
    names.erase(names.begin(), names.begin() + static_cast<long>(before));
    ASSERT_GE(names.size(), 5u);
    const auto calls = Device().Calls();
    EXPECT_EQ(calls[before].name, "EscapeCommFunction");
    EXPECT_EQ(calls[before].args, std::vector<long long>{CLRDTR});
    EXPECT_EQ(calls[before + 1].args, std::vector<long long>{CLRRTS});
    EXPECT_EQ(calls[before + 2].name, "PurgeComm");
    EXPECT_EQ(calls[before + 2].args, std::vector<long long>{5});
    // Looked for anywhere in the list, not at a fixed place, because the receive thread may record
    // a call of its own during the close.
    EXPECT_NE(std::find(names.begin(), names.end(), "Close"), names.end());
    EXPECT_EQ(c.Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(CommXFake, LongDataGoesOutInBlocksOfBufLenTrans) {
    TCommX c(opener);
    c.PortOpen();
    // Multiplying by 7 runs through all 256 byte values, zero included, so the data must travel by
    // its length and not end at a terminator. With the default block size of 2048, 5000 bytes make
    // 2048 + 2048 + 904.
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(c.TransBlock(data.data(), static_cast<int>(data.size())));
    ASSERT_TRUE(RunUntil([&] { return c.GetTransLength() == 0; }));
    const auto blocks = Device().WrittenBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].size(), 2048u);
    EXPECT_EQ(blocks[1].size(), 2048u);
    EXPECT_EQ(blocks[2].size(), 904u);
    EXPECT_EQ(Device().WrittenBytes(), data);
    c.PortClose();
}

// Written blocks carry later chunks: a block size that grows between calls must not reuse a
// buffer too small for it, and one that shrinks must not send a reused buffer's old length.
TEST_F(CommXFake, BlocksStayExactWhenTheBlockSizeChangesBetweenCalls) {
    TCommX c(opener);
    c.PortOpen();
    std::string sent;
    std::vector<size_t> expectedSizes;
    const struct {
        int blockSize;
        int bytes;
    } calls[] = {{4, 40}, {16, 70}, {2, 7}, {2048, 5000}, {3, 10}};
    for (const auto& call : calls) {
        c.SetBufLenTrans(call.blockSize);
        std::string data(static_cast<size_t>(call.bytes), '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(sent.size() + i * 13);
        ASSERT_TRUE(c.TransBlock(data.data(), call.bytes));
        ASSERT_TRUE(RunUntil([&] { return c.GetTransLength() == 0; }));
        sent += data;
        for (int left = call.bytes; left > 0; left -= call.blockSize)
            expectedSizes.push_back(static_cast<size_t>(std::min(left, call.blockSize)));
    }
    std::vector<size_t> sizes;
    for (const auto& block : Device().WrittenBlocks())
        sizes.push_back(block.size());
    EXPECT_EQ(sizes, expectedSizes);
    EXPECT_EQ(Device().WrittenBytes(), sent);
    c.PortClose();
}

TEST_F(CommXFake, ThirtyThirdBlockWaitsWhileMessagesKeepFlowing) {
    ProbedCommX c(opener);
    // With a block size of one, each TransChar makes a block of its own, so 32 calls fill the 32
    // places.
    c.SetBufLenTrans(1);
    c.PortOpen();
    // Held writes do not complete, so no place becomes free until the timer below releases them.
    Device().HoldWrites(true);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(c.TransChar(static_cast<char>('A' + i % 26)));
    EXPECT_EQ(c.TransCnt(), 32);
    EXPECT_EQ(c.GetTransLength(), 32);

    bool timerRan = false;
    int inFlightWhenTimerRan = -1;
    // The timer belongs to this thread and can fire only if TransChar runs the event loop while it
    // waits. If TransChar simply blocked, ReleaseWrites would not be reached and the test would
    // hang.
    QTimer::singleShot(50, [&] {
        timerRan = true;
        inFlightWhenTimerRan = c.TransCnt();
        Device().ReleaseWrites();
    });
    ASSERT_TRUE(c.TransChar('!')); // waits for room, running the timer meanwhile
    EXPECT_TRUE(timerRan);
    // Still 32 at that moment: the waiting block is counted only once it has a place.
    EXPECT_EQ(inFlightWhenTimerRan, 32);
    ASSERT_TRUE(RunUntil([&] { return c.GetTransLength() == 0; }));
    const std::string written = Device().WrittenBytes();
    ASSERT_EQ(written.size(), 33u);
    EXPECT_EQ(written.back(), '!');
    EXPECT_EQ(written.substr(0, 3), "ABC");
    c.PortClose();
}

// Clearing has to deal with two kinds of blocks at once: the one whose write is already pending in
// the device and the four still queued behind it.
TEST_F(CommXFake, ClearTransBufDropsQueuedBlocksAndEndsAtZero) {
    ProbedCommX c(opener);
    c.SetBufLenTrans(4);
    c.PortOpen();
    Device().HoldWrites(true);
    ASSERT_TRUE(c.TransString("0123456789abcdefghij")); // five blocks; the first is pending
    // Writes start some time after TransString returns. Without this wait the clearing could come
    // before the first write, and the pending case would go untested.
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& n : Device().CallNames())
            if (n == "WriteStart") return true;
        return false;
    }));
    c.ClearTransBuf();
    // Checked without running the event loop in between, so the counters must already be at zero
    // when ClearTransBuf returns.
    EXPECT_EQ(c.GetTransLength(), 0);
    EXPECT_EQ(c.TransCnt(), 0);
    EXPECT_TRUE(Device().WrittenBlocks().empty());
    // Later data goes out normally.
    Device().HoldWrites(false);
    ASSERT_TRUE(c.TransString("ok"));
    ASSERT_TRUE(RunUntil([&] { return Device().WrittenBytes() == "ok"; }));
    c.PortClose();
}

TEST_F(CommXFake, LineErrorAndDataInOneWakeUpGiveErrorThenReceive) {
    TCommX c(opener);
    std::vector<std::string> events;
    std::string received;
    // The handlers are set before the port opens so that no event can arrive without them.
    c.SetOnError([&](TComponent* sender, int state) {
        EXPECT_EQ(sender, &c);
        events.push_back("error " + std::to_string(state));
    });
    c.SetOnReceive([&](TComponent*, int size) {
        events.push_back("receive " + std::to_string(size));
        std::string buf(static_cast<size_t>(size), '\0');
        const int n = c.ReceiveBlock(buf.data(), size);
        // ReceiveBlock gives -1 on failure, and as a size_t that would be a huge length that keeps
        // the whole buffer; the max turns it into no bytes.
        received += buf.substr(0, static_cast<size_t>(std::max(n, 0)));
    });
    c.PortOpen();
    // Both are put in by one call so that one wake-up finds them together. The state goes in as 8
    // | 0x10 and must come out as 8, before the data is announced.
    Device().InjectLineErrorsAndData(CE_FRAME | 0x10 /* a break bit is not an error */, "xyz");
    ASSERT_TRUE(RunUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"error 8", "receive 3"}));
    EXPECT_EQ(received, "xyz");
    c.PortClose();
}

TEST_F(CommXFake, BreakReachesOnBreakAndNothingFiresWithoutHandlersOrWhenClosed) {
    TCommX c(opener);
    int breaks = 0;
    c.SetOnBreak([&](TComponent*) { ++breaks; });
    c.PortOpen();
    Device().InjectBreak();
    ASSERT_TRUE(RunUntil([&] { return breaks == 1; }));
    // No receive handler: the data stays queued for a later read.
    Device().InjectData("kept");
    // Time for a wrong delivery or discard to happen; the four bytes must still be there
    // afterwards.
    RunFor(50);
    EXPECT_EQ(c.GetReceiveLength(), 4);
    char buf[8];
    EXPECT_EQ(c.ReceiveBlock(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "kept");
    c.PortClose();
}

// Fetching the line errors also clears them, so the sending side and the receive thread compete
// for the same error, and whichever comes first reports it.
TEST_F(CommXFake, WriteFailureIsReportedAsLineErrorAndTheBlockFinished) {
    TCommX c(opener);
    std::vector<int> errors;
    c.SetOnError([&](TComponent*, int state) { errors.push_back(state); });
    c.PortOpen();
    // The device takes "ab" and then fails the write. The four remaining bytes are not sent again,
    // yet the block counts as finished, as otherwise GetTransLength would stay above zero.
    Device().FailWritesAfter(2);
    Device().InjectLineErrors(CE_OVERRUN);
    // The receive thread may report the injected error itself; either way exactly one report.
    ASSERT_TRUE(c.TransString("abcdef"));
    ASSERT_TRUE(RunUntil([&] { return c.GetTransLength() == 0 && !errors.empty(); }));
    // Leaves time for a second report, which would make the vector longer than one entry.
    RunFor(50);
    EXPECT_EQ(errors, std::vector<int>{CE_OVERRUN});
    EXPECT_EQ(Device().WrittenBytes(), "ab"); // the failed write's rest is dropped
    c.PortClose();
}

// Two sends in quick succession form one burst: RTS goes on before the first block and off after
// the last, with no switching in between.
TEST_F(CommXFake, HalfDuplexHighRaisesRtsAroundABurst) {
    ProbedCommX c(opener);
    c.SetFlowCtrl(cfcHalfHigh);
    c.PortOpen();
    EXPECT_EQ(c.HalfWaitTim(), 2); // 9600 bit/s
    // Taken after the open so that line changes made while opening are not counted as part of the
    // burst.
    const auto before = Device().Calls().size();
    ASSERT_TRUE(c.TransString("VR"));
    ASSERT_TRUE(c.TransBlock("\r\n", 2));
    ASSERT_TRUE(RunUntil([&] {
        int rtsChanges = 0;
        const auto calls = Device().Calls();
        for (size_t i = before; i < calls.size(); ++i)
            rtsChanges += calls[i].name == "EscapeCommFunction";
        return rtsChanges == 2;
    }));
    EXPECT_EQ(BurstSteps(Device().Calls(), before, /*queueLooks=*/false, /*toRtsOff=*/false),
              (std::vector<std::string>{"RTS on", "write 2", "write 2", "RTS off"}));
    c.PortClose();
}

TEST_F(CommXFake, ModemLinesReadTheStatusBitsAndFailedQueryReadsOff) {
    TCommX c(opener);
    c.PortOpen();
    Device().SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
    EXPECT_TRUE(c.IsCtsSignal());
    EXPECT_FALSE(c.IsDsrSignal());
    EXPECT_FALSE(c.IsRingSignal());
    EXPECT_TRUE(c.IsRlsdSignal());
    // The CTS bit set above is still on in the device, so the false below comes from the failed
    // query alone.
    Device().FailCall("GetCommModemStatus");
    EXPECT_FALSE(c.IsCtsSignal());
    c.PortClose();
}

TEST_F(CommXFake, ClosingFromAHandlerWhileAReadWaitsEndsTheRead) {
    TCommX c(opener);
    c.SetTimeOutReceive(5000);
    c.PortOpen();
    // Fires inside ReceiveBlock, which runs the event loop while it waits. The read must notice
    // that the port has gone from under it and return -1.
    QTimer::singleShot(30, [&] { c.PortClose(); });
    char buf[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.ReceiveBlock(buf, 16), -1);
    // The limit lies below the receive timeout of 5000 ms, so a read that merely ran into its
    // timeout would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(c.IsOpen());
}

TEST_F(CommXFake, FailedReadReportsLineErrorsAndReturnsMinusOne) {
    TCommX c(opener);
    std::vector<int> errors;
    c.SetOnError([&](TComponent*, int state) { errors.push_back(state); });
    c.PortOpen();
    Device().FailCall("ReadStart");
    Device().InjectLineErrors(CE_RXPARITY);
    char buf[4];
    // Reported on this thread before the read returns, unless the receive thread got it first.
    EXPECT_EQ(c.ReceiveBlock(buf, 4), -1);
    // The result is ignored on purpose: if nothing arrives within 500 ms, the comparison below
    // fails and shows what was collected.
    RunUntil([&] { return !errors.empty(); }, 500);
    EXPECT_EQ(errors, std::vector<int>{CE_RXPARITY});
    c.PortClose();
}

// A lost device raises no more events but leaves the component open until it is closed. The loss
// stays readable after the close and is reset by the next successful open.
TEST_F(CommXFake, HangUpEndsEventsButThePortStaysClosable) {
    TCommX c(opener);
    int receives = 0;
    c.SetOnReceive([&](TComponent*, int) { ++receives; });
    c.PortOpen();
    EXPECT_FALSE(c.DeviceLost());
    Device().HangUp();
    RunFor(50);
    EXPECT_TRUE(c.DeviceLost());
    Device().InjectData("late");
    RunFor(50);
    EXPECT_EQ(receives, 0);
    c.PortClose();
    EXPECT_TRUE(Device().IsClosed());
    EXPECT_TRUE(c.DeviceLost()) << "the loss outlives the opening it ended";
    c.PortOpen(); // a fresh device
    EXPECT_TRUE(c.IsOpen());
    EXPECT_FALSE(c.DeviceLost());
    c.PortClose();
    EXPECT_FALSE(c.DeviceLost()) << "closing a device that stayed is no loss";
}

TEST_F(CommXFake, ComponentCanBeDestroyedRightAfterCloseWhileDataFlows) {
    for (int i = 0; i < 20; ++i) {
        // The handler reaches the component through `c` by reference, so a handler run after
        // `c.reset()` would go through a null pointer. PortClose must therefore leave no event
        // behind that could still be delivered.
        auto c = std::make_unique<TCommX>(opener);
        c->SetOnReceive([&](TComponent*, int n) {
            std::string buf(static_cast<size_t>(n), '\0');
            c->ReceiveBlock(buf.data(), n);
        });
        c->PortOpen();
        // The feeder gets its own shared pointer and does not touch `devices`, which belongs to
        // this thread.
        auto device = devices.back();
        std::thread feeder([device] {
            for (int k = 0; k < 50; ++k)
                device->InjectData("0123456789");
        });
        c->TransString(std::string(3000, 'x'));
        QCoreApplication::processEvents();
        c->PortClose();
        // Destroyed before the join on purpose: the feeder may still be putting data into the
        // device when the component is gone.
        c.reset();
        feeder.join();
    }
    ASSERT_EQ(devices.size(), 20u);
    for (const auto& d : devices)
        EXPECT_TRUE(d->IsClosed());
}

} // namespace

namespace {

// Breaks and errors may be merged, so 5000 of each need give only one call or more, but data may
// not be lost: all 5000 bytes have to arrive.
TEST_F(CommXFake, FloodsOfBreaksAndLineErrorsAreDeliveredWithoutStallingAnything) {
    TCommX c(opener);
    int breaks = 0, errors = 0, orderedErrors = 0;
    std::string received;
    c.SetOnBreak([&](TComponent*) { ++breaks; });
    c.SetOnError([&](TComponent*, int state) {
        ++errors;
        orderedErrors += (state & ~(CE_OVERRUN | CE_RXPARITY | CE_FRAME)) == 0;
    });
    c.SetOnReceive([&](TComponent*, int n) {
        std::string buf(static_cast<size_t>(n), '\0');
        const int got = c.ReceiveBlock(buf.data(), n);
        received += buf.substr(0, static_cast<size_t>(std::max(got, 0)));
    });
    c.PortOpen();
    auto device = devices.back();
    std::thread flood([device] {
        for (int i = 0; i < 5000; ++i) {
            device->InjectBreak();
            device->InjectLineErrors(i % 2 ? CE_FRAME : CE_OVERRUN);
            device->InjectData("d");
        }
    });
    // This thread runs no events while it waits here, so putting things into the device must not
    // depend on the handlers keeping up. All deliveries come afterwards, in RunUntil.
    flood.join();
    ASSERT_TRUE(RunUntil([&] { return received.size() == 5000; }, 10000));
    EXPECT_GE(breaks, 1);
    EXPECT_GE(errors, 1);
    EXPECT_EQ(orderedErrors, errors); // only the three line error bits ever reach OnError
    const auto start = std::chrono::steady_clock::now();
    c.PortClose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace

namespace {

TEST_F(CommXFake, CloseTurnsFlowControlOffAndDropsTheOutputRightBeforeClosing) {
    // With RTS/CTS on and CTS off the driver's close would wait for output that never leaves.
    TCommX c(opener);
    OpenForLink(c);
    // Makes sure the case is a real one: without CTS flow control on, the later check that it is
    // off would prove nothing.
    ASSERT_TRUE(c.DCB().Flags & DCB_fOutxCtsFlow);
    const auto before = Device().Calls().size();
    c.PortClose();
    // A copy, so it can be thinned out. Only the part from `before` on is touched, which keeps
    // `before` valid as an index.
    auto calls = Device().Calls();
    // The receive thread records its own last call (SetCommMask) whenever it gets there, before,
    // between or after the component's calls: only the component's order is looked at.
    calls.erase(std::remove_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                               [](const auto& call) { return call.name == "SetCommMask"; }),
                calls.end());
    const auto closeCall = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                                        [](const auto& call) { return call.name == "Close"; });
    ASSERT_NE(closeCall, calls.end());
    const size_t close = static_cast<size_t>(closeCall - calls.begin());
    // Ensures that the two calls looked at before "Close" belong to this close and not to the time
    // before it.
    ASSERT_GE(close, before + 2);
    EXPECT_EQ(calls[close].name, "Close");
    EXPECT_EQ(calls[close - 1].name, "PurgeComm");
    EXPECT_EQ(calls[close - 1].args, std::vector<long long>{PURGE_TXABORT | PURGE_TXCLEAR});
    EXPECT_EQ(calls[close - 2].name, "SetCommState");
    const Dcb last = Device().CommStates().back();
    EXPECT_EQ(last.Flags & (DCB_fOutxCtsFlow | DCB_fOutxDsrFlow | DCB_fOutX | DCB_fInX), 0u);
    // RTS and DTR control are fields of two bits each, so they are compared as values and not
    // tested with a mask like the single flags above.
    EXPECT_NE(RtsControl(last.Flags), RTS_CONTROL_HANDSHAKE);
    EXPECT_NE(DtrControl(last.Flags), DTR_CONTROL_HANDSHAKE);
    // The state sent at closing differs in flow control only; rate and stop bits must stay as the
    // link had them.
    EXPECT_EQ(last.BaudRate, 115200u);
    EXPECT_EQ(last.StopBits, TWOSTOPBITS);
}

TEST_F(CommXFake, HalfDuplexSwitchesBackOnlyOnceTheOutputQueueIsEmpty) {
    // Three looks at the output queue still see the 4 bytes and the fourth sees none. Finishing
    // the write is thus not enough: dropping RTS then would cut off bytes that have not left yet.
    prepare = [](RecordingSerialDevice& d) { d.DrainOutputAfterQueries(3); };
    TCommX c(opener);
    c.SetFlowCtrl(cfcHalfHigh);
    c.PortOpen();
    const auto before = Device().Calls().size();
    ASSERT_TRUE(c.TransString("VR\r\n"));
    ASSERT_TRUE(RunUntil([&] {
        const auto calls = Device().Calls();
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].name == "EscapeCommFunction" && calls[i].args[0] == CLRRTS) return true;
        return false;
    }));
    EXPECT_EQ(BurstSteps(Device().Calls(), before, /*queueLooks=*/true, /*toRtsOff=*/true),
              (std::vector<std::string>{"RTS on", "write 4", "queued 4", "queued 4", "queued 4", "queued 0",
                                        "RTS off"}));
    c.PortClose();
}

TEST_F(CommXFake, FailedOpenCarriesTheReasonBesideTheMessage) {
    refuseOpen = true;
    TCommX c([](int, const OpenOptions&) {
        return Opening::Failed(
            "/dev/ttyUSB0: Permission denied: add your user to the dialout group and log in again");
    });
    c.SetOpenOptions({notes.Sink()});
    const auto failure = OpenFailure(c);
    ASSERT_TRUE(failure) << "opened";
    EXPECT_STREQ(failure->what(), "Can not open the COM port");
    EXPECT_EQ(failure->Detail(),
              "/dev/ttyUSB0: Permission denied: add your user to the dialout group and log in again");
    EXPECT_EQ(notes.Text(),
              "Can not open the COM port: /dev/ttyUSB0: Permission denied: add your user to the "
              "dialout group and log in again\n");
    // An opener that gives no reason still leaves one that names the port.
    c.SetDeviceOpener([](int, const OpenOptions&) -> Opening { return nullptr; });
    c.SetPortNo(4);
    notes.Clear();
    const auto unnamed = OpenFailure(c);
    ASSERT_TRUE(unnamed) << "opened";
    EXPECT_EQ(unnamed->Detail(), "COM4: no such port");
    EXPECT_EQ(notes.Text(), "Can not open the COM port: COM4: no such port\n");
    // A component given no way of opening says so.
    TCommX none;
    none.SetOpenOptions({notes.Sink()});
    notes.Clear();
    const auto withoutOpener = OpenFailure(none);
    ASSERT_TRUE(withoutOpener) << "opened without an opener";
    EXPECT_EQ(withoutOpener->Detail(), "COM1: no way of opening ports was given");
    EXPECT_EQ(notes.Text(), "Can not open the COM port: COM1: no way of opening ports was given\n");
}

// The options set on the component reach the opener at each opening, as they are then.
TEST_F(CommXFake, EachOpeningHandsTheComponentsOptionsToTheOpener) {
    std::vector<std::pair<NoteSinkPtr, bool>> given;
    TCommX c([&](int, const OpenOptions& options) -> Opening {
        given.emplace_back(options.notes, options.markPseudoTerminalInput);
        devices.push_back(std::make_shared<RecordingSerialDevice>());
        return SerialDevicePtr(devices.back());
    });
    c.PortOpen();
    c.PortClose();
    NoteRecorder other;
    c.SetOpenOptions({other.Sink(), true});
    c.PortOpen();
    c.PortClose();
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0], std::make_pair(NoteSinkPtr{}, false)) << "none set: notes go nowhere";
    EXPECT_EQ(given[1], std::make_pair(other.Sink(), true));
}

// An exception that leaves a handler, with no reporter of the program's, is a note of the opening.
TEST_F(CommXFake, AHandlerExceptionWithoutAReporterIsANoteOfTheOpening) {
    TCommX c(opener);
    c.SetOpenOptions({notes.Sink()});
    c.SetOnReceive([](TComponent*, int) { throw std::runtime_error("the handler broke"); });
    OpenForLink(c);
    Device().InjectData("x");
    ASSERT_TRUE(RunUntil([&] { return !notes.Notes().empty(); }, 3000));
    c.PortClose();
    EXPECT_EQ(notes.Text(), "Unhandled exception in a serial port handler: the handler broke\n");
}

} // namespace
