/*
 * Drives the serial port by hand and keeps the traffic log. The constructor builds the controls,
 * binds each button to its handler and ends by clearing the log through FormCreate. Received bytes
 * enter at TerminalRx_1byte, gather in the program-wide TerminalRxBuf and come out through
 * CompleteReceivedPiece, which logs them in red and passes complete replies to FormMain. Sending
 * goes through FormMain's CommX1 and leaves the expected echo in FManualEcho for TakeManualEcho.
 * CommX1's Tag tells the handlers whether a port was opened: they set it to the port number after
 * opening and to 0 after closing.
 */
#include "app/UnitTerminal.h"

#include "app/AppFont.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QResizeEvent>
#include <algorithm>
#include <cstdio>

#include "app/UnitMain.h"
#include "app/WindowAids.h"
#include "commx/Pauses.h"
#include "link/EchoRule.h"
#include "link/Runs.h"
#include "platform/text/AnsiText.h"
#include "widgets/Guard.h"

TFormTerminal* FormTerminal = nullptr;
ReplyLineBuffer TerminalRxBuf;

namespace {

constexpr int kHistorySize = 10;
constexpr int kPortButtonWaitMs = 200;
constexpr int kPanelHeight = 97;

} // namespace

TFormTerminal::TFormTerminal(QWidget* owner) : QWidget(owner, Qt::Window), TComponent(nullptr) {
    FormTerminal = this;
    setWindowTitle(QStringLiteral("Terminal"));
    setFont(WindowFont());
    resize(635, 457);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 635, 97);
    OpenButton = new TButton(QStringLiteral("COM Open"), Panel1, this);
    OpenButton->setGeometry(16, 8, 89, 25);
    CloseButton = new TButton(QStringLiteral("COM Close"), Panel1, this);
    CloseButton->setGeometry(111, 8, 89, 25);
    CommandComboBox = new TComboBox(csDropDown, Panel1, this);
    CommandComboBox->setGeometry(16, 40, 529, 24);
    CommandComboBox->setInsertPolicy(QComboBox::NoInsert);
    SendButton = new TButton(QStringLiteral("Send"), Panel1, this);
    SendButton->setGeometry(552, 40, 73, 25);
    ClearButton = new TButton(QStringLiteral("Log Clear"), Panel1, this);
    ClearButton->setGeometry(32, 80, 65, 17);
    RichEdit1 = new TRichEditLog(this, this);
    // 97 + 360 = 457, so the log fills the initial height below the panel; resizeEvent keeps it so
    // afterwards.
    RichEdit1->setGeometry(0, 97, 635, 360);

    setTabOrder(OpenButton, CloseButton);
    setTabOrder(CloseButton, CommandComboBox);
    setTabOrder(CommandComboBox, SendButton);
    setTabOrder(SendButton, ClearButton);
    setTabOrder(ClearButton, RichEdit1);

    OpenButton->OnClick = [this] { OpenButtonClick(); };
    CloseButton->OnClick = [this] { CloseButtonClick(); };
    SendButton->OnClick = [this] { SendButtonClick(); };
    ClearButton->OnClick = [this] { ClearButtonClick(); };
    AddTerminalAids(*CommandComboBox, *SendButton, *RichEdit1);

    // Comes after the handlers are bound: FormCreate clicks ClearButton, whose effect is the
    // OnClick set above.
    GuardedHandler([this] { FormCreate(); });
}

TFormTerminal::~TFormTerminal() {
    // The failure handler captures this window, and the record belongs to the caller and may
    // outlive it, so the handler is taken off first.
    SetRecord(nullptr);
    // Nothing may run a handler while the members go.
    for (TButton* button : {OpenButton, CloseButton, SendButton, ClearButton})
        button->OnClick = nullptr;
    if (FormTerminal == this) FormTerminal = nullptr;
}

void TFormTerminal::SetRecord(LogRecord* record) {
    // A record that is replaced must not go on calling into this window.
    if (FRecord) FRecord->SetFailureHandler(nullptr);
    FRecord = record;
    if (!FRecord) return;
    FRecord->SetFailureHandler([this](const QString& message, const QString& reason) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(message));
        const QString status = QStringLiteral(" - record stopped: ") + reason;
        setWindowTitle(windowTitle() + status);
        if (FormMain) FormMain->setWindowTitle(FormMain->windowTitle() + status);
    });
}

void TFormTerminal::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; the port and the log stay as they are.
    hide();
    event->ignore();
}

void TFormTerminal::resizeEvent(QResizeEvent* event) {
    // The panel keeps its height across the top; the log takes the rest.
    QWidget::resizeEvent(event);
    Panel1->setGeometry(0, 0, width(), kPanelHeight);
    // A window lower than the panel gives the log height 0, not a negative one: at height 60, 60 -
    // 97 = -37 becomes 0.
    RichEdit1->setGeometry(0, kPanelHeight, width(), std::max(0, height() - kPanelHeight));
}

void TFormTerminal::FormCreate() {
    ClearButton->Click();
}

void TFormTerminal::OpenButtonClick() {
    TCommX& comm = *FormMain->CommX1;
    OpenButton->SetEnabled(false);
    CloseButton->SetEnabled(true);
    // A nonzero Tag means an earlier opening still stands: that port is closed and given 200 ms
    // before the line settings change and it is opened anew.
    if (comm.Tag != 0) {
        comm.PortClose();
        comm.Tag = 0;
        commx::Pause(kPortButtonWaitMs);
    }
    comm.SetStopBit(StopBitsOfCount(kDeviceLine.stopBits));
    comm.SetBitRate(kDeviceLine.bitRate);
    comm.PortOpen();
    comm.Tag = comm.PortNo();
    // Bytes of a line cut short by the previous closing must not become the start of the first
    // reply.
    TerminalRxBufClear();
    FManualEcho.reset(); // nothing has been sent on this opening yet
    commx::Pause(kPortButtonWaitMs);
    SendButton->SetEnabled(true);
}

void TFormTerminal::CloseButtonClick() {
    TCommX& comm = *FormMain->CommX1;
    commx::Pause(kPortButtonWaitMs);
    comm.PortClose();
    comm.Tag = 0;
    CloseButton->SetEnabled(false);
    OpenButton->SetEnabled(true);
    // This also stops Return in the command box, which clicks the same button.
    SendButton->SetEnabled(false);
}

void TFormTerminal::SendButtonClick() {
    TCommX& comm = *FormMain->CommX1;
    // The box's text is read anew for every step: sending may wait for room, and handlers that
    // run meanwhile may change it.
    const QByteArray bytes = AnsiEncode(CommandComboBox->Text());
    comm.TransString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    comm.TransBlock("\r\n", 2);
    // Built from the very bytes sent, not from the box's text, so that TakeManualEcho compares two
    // lines that went through the same encoding and decoding.
    FManualEcho = ReturnedLine(bytes);

    WriteMarkedEntry(CommandComboBox->Text(), clBlue);

    const QString text = CommandComboBox->Text();
    const int existing = CommandComboBox->Items.IndexOf(text);
    // A line already listed moves to the top and does not appear twice. Only a new line pushes the
    // oldest out: with ten entries 10 > 9 holds, index 9 goes, and the insert makes ten again.
    if (existing >= 0)
        CommandComboBox->Items.Delete(existing);
    else if (CommandComboBox->Items.Count() > kHistorySize - 1)
        CommandComboBox->Items.Delete(kHistorySize - 1);
    CommandComboBox->Items.Insert(0, text);
    CommandComboBox->SetItemIndex(0);
}

void TFormTerminal::ClearButtonClick() {
    RichEdit1->Clear();
    RichEdit1->SetSelStart(0);
    RichEdit1->SetSelLength(0);
    // The entry writers write at the start of the last line, so a cleared log needs one empty line
    // to begin with.
    RichEdit1->LinesAdd(QString());
}

void TFormTerminal::TerminalRxBufClear() {
    TerminalRxBuf.Clear();
}

void TFormTerminal::WriteMarkedEntry(const QString& text, TColor color) {
    // The colour decides the recorded direction: red is received, any other colour counts as sent.
    if (FRecord)
        FRecord->Write(color == clRed ? LogRecord::Direction::Received : LogRecord::Direction::Sent, text);
    WriteMarkedLogEntry(*RichEdit1, text, color);
}

void TFormTerminal::WriteEcho(const QString& text) {
    if (FRecord) FRecord->Write(LogRecord::Direction::Sent, text);
    WriteEchoLogEntry(*RichEdit1, text);
}

QString TFormTerminal::ReturnedLine(const QByteArray& sent) {
    return ::ReturnedLine(sent);
}

bool TFormTerminal::TakeManualEcho(const QString& line) {
    // A different line leaves the expectation standing, so other lines may come before the echo. A
    // match uses it up, and a second equal line is no longer taken for an echo.
    if (!FManualEcho || *FManualEcho != line) return false;
    FManualEcho.reset();
    return true;
}

void TFormTerminal::TerminalRx_1byte(uint8_t d) {
    TerminalRxBuf.Add(d,
                      [this](const QByteArray& bytes, LinePart part) { CompleteReceivedPiece(bytes, part); });
}

void TFormTerminal::CompleteReceivedPiece(const QByteArray& bytes, LinePart part) {
    const QString text = AnsiDecode(bytes);
    WriteMarkedEntry(text, clRed);
    RichEdit1->PageDown();
    // The rest of an overlong line is shown, but is no reply: it must not pass for a line of its own.
    if (part != LinePart::Reply) return;
    // The line is in the log before the workflow sees it; the buffer is emptied after.
    FormMain->UpdateSupport_Rx1Line(text);
}
