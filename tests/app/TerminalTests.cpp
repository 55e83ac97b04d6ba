// The terminal window: port buttons, manual send and its history, the traffic log, and the
// assembly of received bytes into logged reply lines. The device is the recording fake here.

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "AppFixture.h"
#include "RecordingSerialDevice.h"
#include "app/WindowAids.h"
#include "commx/Pauses.h"
#include "platform/text/LogRecord.h"

namespace {

// One piece of a log line: its text, colour and font family.
struct Piece {
    QString text;
    TColor color;
    QString family;
    // Compares text, colour and family together, so whole vectors of pieces can be checked with
    // one EXPECT_EQ.
    bool operator==(const Piece&) const = default;
};

// Lets a failed EXPECT_EQ print the pieces in readable form. It has to sit in the namespace of
// Piece, where gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << "{" << p.text.toStdString() << ", " << std::hex << p.color << ", " << p.family.toStdString()
              << "}";
}

// Splits one log line where its character format changes: Qt keeps neighbouring characters of one
// format in a single fragment. The family returned is the one the text asks for, not the one the
// system substitutes, so the result doesn't depend on which fonts are installed. An empty line
// gives an empty vector.
std::vector<Piece> Pieces(TRichEditLog& log, int line) {
    std::vector<Piece> pieces;
    const QTextBlock block = log.document()->findBlockByNumber(line);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QStringList families = f.charFormat().fontFamilies().toStringList();
        // Text without a family of its own is drawn in the log's font.
        pieces.push_back({f.text(), FromQColor(f.charFormat().foreground().color()),
                          families.isEmpty() ? log.font().family() : families.first()});
    }
    return pieces;
}

class Terminal : public RecordingAppTest {
protected:
    // The base class sets up first; the windows that TerminalForm() and MainForm() dereference are
    // created after it.
    void SetUp() override {
        RecordingAppTest::SetUp();
        app.Create();
    }

    void Send(const QString& text) {
        TerminalForm().CommandComboBox->SetText(text);
        TerminalForm().SendButton->Click();
    }
    // The entries in list order, so the newest comes first.
    QStringList History() {
        QStringList items;
        for (int i = 0; i < TerminalForm().CommandComboBox->Items.Count(); ++i)
            items << TerminalForm().CommandComboBox->Items[i];
        return items;
    }
    // Feeds bytes to the fake port and runs the event loop until they have been read, then 20 ms
    // more for what the reading sets off. The port must have been opened before, as `device` is
    // null until then. The wait is for an empty input, not for a new line, so it also suits bytes
    // that the log drops and lines that are still unfinished.
    void Receive(const std::string& bytes) {
        const size_t before = LoggedLines();
        device->InjectData(bytes);
        RunUntil([&] { return device->InputLevel() == 0 && LoggedLines() >= before; }, 2000);
        RunFor(20);
    }
    // Counts the empty line after the last entry too: a cleared log has 1 line, a log with one
    // entry has 2.
    size_t LoggedLines() { return static_cast<size_t>(TerminalForm().RichEdit1->LinesCount()); }
    // The head of the queue goes out, and its reply window is held still (the timer stopped): replies
    // that come now are answers to it.
    void SendHeadAndHoldItsWindow() {
        MainForm().CommandExec_send();
        // Receive() runs the event loop, in which a running timer could end the reply window
        // before the test's answer arrives.
        MainForm().Timer1->SetEnabled(false);
    }
    TFormTerminal& TerminalForm() { return *app.terminal; }
    TFormMain& MainForm() { return *app.main; }
};

TEST_F(Terminal, HistoryKeepsTenNewestFirstEachOnceIgnoringCase) {
    const struct {
        const char* what;
        std::vector<QString> sends;
        QStringList history;
    } cases[] = {
        {"same text in another case replaces the entry", {"VR", "SD DIR", "vr"}, {"vr", "SD DIR"}},
        {"eleventh drops the oldest",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
         {"11", "10", "9", "8", "7", "6", "5", "4", "3", "2"}},
        {"empty command is an entry too", {"a", "", "b", ""}, {"", "b", "a"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty history, since all of them use the same window.
        TerminalForm().CommandComboBox->Clear();
        for (const auto& s : c.sends)
            Send(s);
        EXPECT_EQ(History(), c.history) << c.what;
        // Rearranging the list must not disturb the edit field: the command just sent stays in it.
        EXPECT_EQ(TerminalForm().CommandComboBox->Text(), c.sends.back()) << c.what;
    }
    // An entry picked from the history moves to the top; nothing is dropped.
    TerminalForm().CommandComboBox->Clear();
    for (const char* s : {"a", "b", "c"})
        Send(s);
    // After a, b, c the list reads c, b, a, so index 2 is "a". Sending it moves it up and leaves c
    // and b in their order: a, c, b.
    TerminalForm().CommandComboBox->SetItemIndex(2);
    TerminalForm().SendButton->Click();
    EXPECT_EQ(History(), (QStringList{"a", "c", "b"}));
}

TEST_F(Terminal, SendWithThePortClosedLogsAndKeepsHistoryButSendsNothing) {
    Send("VR");
    EXPECT_EQ(device, nullptr); // never opened
    EXPECT_EQ(TerminalForm().RichEdit1->Line(0), QStringLiteral("VR") + LogMarker());
    EXPECT_EQ(History(), QStringList{"VR"});
}

TEST_F(Terminal, SendFramesTheLineWithCrLf) {
    TerminalForm().OpenButton->Click();
    // An ASSERT, because the lines below dereference `device`, which exists only once the port has
    // been opened.
    ASSERT_TRUE(MainForm().CommX1->IsOpen());
    Send("SD DIR");
    Send("");
    ASSERT_TRUE(RunUntil([&] { return device->WrittenBytes() == "SD DIR\r\n\r\n"; }, 2000))
        << device->WrittenBytes();
    const auto blocks = device->WrittenBlocks();
    // Text and line end are written as separate blocks. The empty command adds no empty block,
    // only its line end, so two sends make three blocks.
    EXPECT_EQ(blocks, (std::vector<std::string>{"SD DIR", "\r\n", "\r\n"}));
}

TEST_F(Terminal, LogEntriesCarryTheirColourAndMarkerOnePerLine) {
    TerminalForm().OpenButton->Click();
    Send("VR");
    TerminalForm().WriteEcho("SD DIR"); // the sequencer's echo
    Receive("<b>x</b>\r\n");
    // A bare CR ends a line with nothing in it. The LF after the CR above ends no line of its own,
    // or the count below would be 6: four entries and the empty last line make 5.
    Receive("\r");

    TRichEditLog& log = *TerminalForm().RichEdit1;
    ASSERT_EQ(log.LinesCount(), 5);
    const QString font = log.Font().Name;
    // The marker is a piece of its own because its font differs from that of the text, though the
    // colour is the same.
    EXPECT_EQ(Pieces(log, 0),
              (std::vector<Piece>{{"VR", clBlue, font}, {LogMarker(), clBlue, LogMarkerFont()}}));
    // The echo has no marker, unlike a line sent by hand.
    EXPECT_EQ(log.Line(1), QStringLiteral("SD DIR"));
    EXPECT_EQ(Pieces(log, 1).front().color, clBlue);
    // The tags come back as literal characters: device text is inserted as plain text, not as
    // HTML.
    EXPECT_EQ(Pieces(log, 2),
              (std::vector<Piece>{{"<b>x</b>", clRed, font}, {LogMarker(), clRed, LogMarkerFont()}}));
    EXPECT_EQ(Pieces(log, 3),
              (std::vector<Piece>{{LogMarker(), clRed, LogMarkerFont()}})); // an empty reply line
    EXPECT_EQ(log.Line(4), QString());

    TerminalForm().ClearButton->Click();
    EXPECT_EQ(log.LinesCount(), 1);
    EXPECT_EQ(log.Line(0), QString());
    Send("after");
    EXPECT_EQ(log.Line(0), QStringLiteral("after") + LogMarker());
}

TEST_F(Terminal, ControlCharactersStayOnTheirLineInTheLogButReachTheWorkflowUnchanged) {
    TerminalForm().OpenButton->Click();
    // A nonzero Tag marks the run as active; without it the listing line would only be logged and
    // the file box would stay empty.
    MainForm().DirButton->Tag = 1; // a Get DIR run is taking lines
    Receive("SD DIR 1808D   .KRV\t1\x1b[0m\r");
    // One entry and the empty last line: neither the tab nor the escape sequence broke the line in
    // two.
    EXPECT_EQ(TerminalForm().RichEdit1->LinesCount(), 2);
    EXPECT_TRUE(TerminalForm().RichEdit1->Line(0).startsWith(QStringLiteral("SD DIR 1808D   .KRV")));
    EXPECT_FALSE(TerminalForm().RichEdit1->Line(0).contains(QChar(0x1b)));
    ASSERT_EQ(MainForm().UpdateFileComboBox->Items.Count(), 1);
    // The name keeps the blanks that pad it before the dot, while "SD DIR " in front and
    // everything from the tab on are left out.
    EXPECT_EQ(MainForm().UpdateFileComboBox->Items[0], QStringLiteral("1808D   .KRV"));
}

TEST_F(Terminal, ReceivedBytesAreDroppedWhileCloseIsDisabledAndPartialLinesByOpen) {
    TerminalForm().OpenButton->Click();
    Receive("AB\r");
    TerminalForm().CloseButton->SetEnabled(false);
    Receive("CD\r");
    EXPECT_EQ(device->InputLevel(), 0u); // read from the port all the same
    TerminalForm().CloseButton->SetEnabled(true);
    Receive("part");
    // The button is disabled while the port is open, yet Click() still reaches its handler. Were
    // "part" kept, the next line would read "partial".
    TerminalForm().OpenButton->Click(); // reopens: the unfinished line is discarded
    Receive("ial\r");
    EXPECT_EQ(TerminalForm().RichEdit1->Line(0), QStringLiteral("AB") + LogMarker());
    EXPECT_EQ(TerminalForm().RichEdit1->Line(1), QStringLiteral("ial") + LogMarker());
    // "AB", "ial" and the empty last line: "CD" was dropped for good, not held back until Close
    // was enabled again.
    EXPECT_EQ(TerminalForm().RichEdit1->LinesCount(), 3);
}

TEST_F(Terminal, OverlongLineIsShownInPiecesButOnlyItsFirst256BytesAreAReply) {
    // What follows the first 256 bytes reads, by itself, as an acceptance or as a listing entry.
    const std::string refusal = "?" + std::string(255, '-');
    // 7 characters of "SD DIR ", 12 of the file name and 1 blank make 20; the 236 zeros fill the
    // piece up to exactly 256.
    const std::string entry = "SD DIR 1808D   .KRV " + std::string(236, '0');
    const struct {
        const char* what;
        bool updateRun;
        std::string head, tail;
        TColor step4;
        QStringList files;
    } cases[] = {
        {"refusal", true, refusal, "OK UPDATE", clRed, {}},
        {"listing entry", false, entry, "SD DIR 2000    .KRV 1", clBlue, {"1808D   .KRV"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tail must start at byte 257. With a head of any other length the split would fall
        // elsewhere and the case would test something else.
        ASSERT_EQ(c.head.size(), 256u);
        TerminalForm().OpenButton->Click();
        MainForm().UpdateFileComboBox->Items.Clear();
        // A colour that neither outcome sets: red then shows that the refusal was taken, and blue
        // that the label was left alone.
        MainForm().Step4Label->SetFontColor(clBlue);
        app.dialogs->messages.clear();
        if (c.updateRun) {
            MainForm().UpdateButton->Tag = 1;
            MainForm().UpdateRefused = false;
            MainForm().UpdateCommandText = QStringLiteral("SD UPD 1808D   .KRV");
            MainForm().CommandList->append(MainForm().UpdateCommandText);
            MainForm().CommandOptList->append(QStringLiteral("[1](100)"));
            SendHeadAndHoldItsWindow();
        } else {
            MainForm().DirButton->Tag = 1;
        }
        TerminalForm().ClearButton->Click();
        Receive(c.head + c.tail + "\r");
        EXPECT_EQ(TerminalForm().RichEdit1->Line(0), QString::fromStdString(c.head) + LogMarker());
        EXPECT_EQ(TerminalForm().RichEdit1->Line(1), QString::fromStdString(c.tail) + LogMarker());
        // Had the tail counted as a reply, "OK UPDATE" would have turned the label green and shown
        // a message, and the second case would have listed 2000    .KRV as well.
        EXPECT_EQ(MainForm().Step4Label->FontColor(), c.step4);
        EXPECT_TRUE(app.dialogs->messages.empty());
        QStringList files;
        for (int i = 0; i < MainForm().UpdateFileComboBox->Items.Count(); ++i)
            files << MainForm().UpdateFileComboBox->Items[i];
        EXPECT_EQ(files, c.files);
        // The next line is a reply of its own again.
        Receive("?NOFILE\r");
        EXPECT_EQ(MainForm().Step4Label->FontColor(), c.updateRun ? clRed : clBlue);
        // Both cases run in the same windows, so the run flags and the two queues, which are
        // filled in step, are reset for the next one.
        MainForm().UpdateButton->Tag = 0;
        MainForm().DirButton->Tag = 0;
        MainForm().CommandList->clear();
        MainForm().CommandOptList->clear();
    }
}

TEST_F(Terminal, LineSentByHandAndSentBackIsNoAnswer) {
    TerminalForm().OpenButton->Click();
    MainForm().UpdateButton->Tag = 1;
    MainForm().UpdateCommandText = QStringLiteral("SD UPD 1808D   .KRV");
    MainForm().CommandList->append(MainForm().UpdateCommandText);
    MainForm().CommandOptList->append(QStringLiteral("[1](100)"));
    SendHeadAndHoldItsWindow();
    TerminalForm().ClearButton->Click();
    // Typed by hand while the update command's window runs; its first blank is at position 3.
    Send(QStringLiteral("SD UPD 1900A   .KRV"));
    Receive("SD UPD 1900A   .KRV\r"); // the device sends the line back first
    // The returned line counts neither as acceptance nor as refusal, although an update command is
    // waiting for its answer.
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clBlack);
    EXPECT_TRUE(app.dialogs->messages.empty());
    EXPECT_EQ(TerminalForm().RichEdit1->Line(1),
              QStringLiteral("SD UPD 1900A   .KRV") + LogMarker()); // logged all the same
    EXPECT_EQ(Pieces(*TerminalForm().RichEdit1, 1).front().color, clRed);
    // The window is still open after the returned line, so this is taken as the answer to the
    // queued command.
    Receive("OK UPDATE\r");
    EXPECT_EQ(MainForm().Step4Label->FontColor(), clGreen);
    EXPECT_EQ(app.dialogs->messages.size(), 1u);
}

TEST_F(Terminal, PortButtonsFollowThePortState) {
    TerminalForm().OpenButton->Click();
    EXPECT_FALSE(TerminalForm().OpenButton->Enabled());
    EXPECT_TRUE(TerminalForm().CloseButton->Enabled());
    EXPECT_TRUE(TerminalForm().SendButton->Enabled());
    // Tag holds the port number while the port is open and 0 once it is closed.
    EXPECT_EQ(MainForm().CommX1->Tag, MainForm().CommX1->PortNo());
    EXPECT_EQ(MainForm().CommX1->BitRate(), 115200);
    TerminalForm().OpenButton->Click(); // while open: closed, then opened again
    EXPECT_TRUE(MainForm().CommX1->IsOpen());
    TerminalForm().CloseButton->Click();
    EXPECT_FALSE(MainForm().CommX1->IsOpen());
    EXPECT_EQ(MainForm().CommX1->Tag, 0);
    EXPECT_TRUE(TerminalForm().OpenButton->Enabled());
    EXPECT_FALSE(TerminalForm().CloseButton->Enabled());
    EXPECT_FALSE(TerminalForm().SendButton->Enabled());
    TerminalForm().CloseButton->Click(); // already closed: only the buttons
    EXPECT_FALSE(TerminalForm().CloseButton->Enabled());
}

// Control characters and Unicode line breaks are replaced by visible symbols, so one entry stays
// one line: LF becomes U+240A, CR U+240D, ESC U+241B, U+2028 U+23CE and U+0085 U+2424.
// Milliseconds are padded to three digits (45 gives .045), and an empty text still leaves the
// blank after the direction.
TEST(LogRecordLine, TimeToTheMillisecondDirectionAndTextThatCannotStartALine) {
    const QDateTime at(QDate(2026, 12, 17), QTime(8, 10, 12, 45));
    const struct {
        LogRecord::Direction direction;
        QString text, line;
    } cases[] = {
        {LogRecord::Direction::Sent, "VR", "2026-12-17 08:10:12.045 TX VR\n"},
        {LogRecord::Direction::Received, "", "2026-12-17 08:10:12.045 RX \n"},
        // A device cannot forge a line of the record, nor colour the terminal that shows it.
        {LogRecord::Direction::Received, "ok\n2026-12-17 08:10:13.000 TX SD UPD\r\x1b[31m",
         QStringLiteral(
             "2026-12-17 08:10:12.045 RX ok\u240a2026-12-17 08:10:13.000 TX SD UPD\u240d\u241b[31m\n")},
        {LogRecord::Direction::Received, QStringLiteral("a\u2028b\u0085c"),
         QStringLiteral("2026-12-17 08:10:12.045 RX a\u23ceb\u2424c\n")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogRecord::FormatLine(at, c.direction, c.text), c.line) << c.text.toStdString();
}

TEST_F(Terminal, RecordKeepsEveryLogLineInOrderFlushedAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.log");
    {
        // The inner scope closes this file, and so writes out its text, before the record opens
        // the same path.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier session\n");
    }
    LogRecord record;
    ASSERT_TRUE(record.Open(path, nullptr));
    TerminalForm().SetRecord(&record);
    TerminalForm().OpenButton->Click();
    Send("VR");
    TerminalForm().WriteEcho("SD DIR");
    Receive("VR 2.10\r");
    TerminalForm().ClearButton->Click(); // the log forgets, the record does not

    QFile file(path); // read while the program still runs: every line is already there
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Four lines, each ended by a newline, split into five parts. The empty fifth one, checked at
    // the end, shows that the last line is complete.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // The window holds a pointer to the local record and outlives it, so the pointer is taken back
    // before the test returns.
    TerminalForm().SetRecord(nullptr);
    ASSERT_EQ(lines.size(), 5) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "earlier session"); // appended to, not replaced
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(stamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" TX VR"));
    EXPECT_TRUE(lines[2].endsWith(" TX SD DIR"));
    EXPECT_TRUE(lines[3].endsWith(" RX VR 2.10"));
    EXPECT_EQ(lines[4], QString());
}

// Standard error of this process, caught in a file while the object lives.
class CaughtStderr {
public:
    CaughtStderr() {
        // Text still buffered from before goes to the real standard error and not into the caught
        // file.
        std::fflush(stderr);
        // Keeps a second descriptor for the real standard error. The redirection works on the
        // descriptor, so it catches everything written there, whether through stdio or not.
        saved_ = ::dup(STDERR_FILENO);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    // Puts standard error back even when Text() was never called.
    ~CaughtStderr() { Restore(); }
    // Ends the catching before it reads: what is written to standard error afterwards is no longer
    // caught.
    QString Text() {
        Restore();
        // The redirected descriptor shares its file position with file_, which therefore stands at
        // the end of the caught text.
        std::rewind(file_);
        QByteArray text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, static_cast<qsizetype>(n));
        return QString::fromLocal8Bit(text);
    }

private:
    // Runs once in effect: saved_ becomes -1, so the destructor does nothing after Text().
    void Restore() {
        if (saved_ < 0) return;
        // Must come before the descriptor is switched back, or buffered text would miss the file
        // and reach the real standard error.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    // The real standard error while it is redirected, otherwise -1.
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// A record that cannot be written (the device that is always full) is said once, on standard error
// and in the windows' titles, and the log goes on.
TEST_F(Terminal, RecordThatCannotBeWrittenIsSaidOnceOnStderrAndInTheTitles) {
    LogRecord record;
    // Opening this device succeeds and only writing fails, with ENOSPC, so the failure comes with
    // the first logged line.
    ASSERT_TRUE(record.Open("/dev/full", nullptr));
    TerminalForm().SetRecord(&record);
    QString err;
    {
        CaughtStderr caught;
        TerminalForm().OpenButton->Click();
        Send("VR");
        TerminalForm().WriteEcho("SD DIR");
        Receive("VR 2.10\r");
        err = caught.Text();
    }
    TerminalForm().SetRecord(nullptr);
    EXPECT_TRUE(record.Failed());
    EXPECT_EQ(err.count(QStringLiteral(
                  "the record file \"/dev/full\" cannot be written (No space left on device)")),
              1)
        << err.toStdString();
    // Three lines were due for the record, but standard error holds a single line in all: the one
    // report and nothing else.
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    // The titles keep the notice after the record has been detached.
    EXPECT_EQ(TerminalForm().windowTitle(), "Terminal - record stopped: No space left on device");
    EXPECT_TRUE(MainForm().windowTitle().endsWith(" - record stopped: No space left on device"))
        << MainForm().windowTitle().toStdString();
    // The log itself has every line.
    EXPECT_TRUE(TerminalForm().RichEdit1->toPlainText().contains("VR 2.10"));
}

TEST(LogRecordFile, AFailedWriteIsReportedOnceAndEndsTheRecord) {
    LogRecord record;
    ASSERT_TRUE(record.Open("/dev/full", nullptr));
    QStringList reasons;
    record.SetFailureHandler([&](const QString&, const QString& reason) { reasons.append(reason); });
    // The first write fails, calls the handler and closes the record; the other two find it closed
    // and report nothing.
    for (int i = 0; i < 3; ++i)
        record.Write(LogRecord::Direction::Sent, u"VR");
    EXPECT_EQ(reasons, QStringList{"No space left on device"});
    EXPECT_TRUE(record.Failed());
    EXPECT_FALSE(record.IsOpen());
}

TEST(LogRecordFile, AFileThatCannotBeOpenedSaysWhy) {
    LogRecord record;
    QString reason;
    // The directory is missing, so opening fails even for root, which a mere lack of permission
    // would not ensure.
    EXPECT_FALSE(record.Open("/nonexistent-dir/traffic.log", &reason));
    EXPECT_FALSE(record.IsOpen());
    // Only that a reason is given is checked, not its wording.
    EXPECT_FALSE(reason.isEmpty());
}

} // namespace
