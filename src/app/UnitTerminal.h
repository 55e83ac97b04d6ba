#pragma once

#include <QWidget>
#include <optional>

#include "link/ReplyLineBuffer.h"
#include "platform/component/Component.h"
#include "platform/text/LogRecord.h"
#include "widgets/TButton.h"
#include "widgets/TComboBox.h"
#include "widgets/TRichEditLog.h"

class QCloseEvent;
class QResizeEvent;

// The terminal window: opens and closes the port by hand, sends typed command lines with a
// history of the last ten, and shows the traffic log (sent lines blue, received lines red).
class TFormTerminal : public QWidget, public TComponent {
    Q_OBJECT

public:
    explicit TFormTerminal(QWidget* owner);
    ~TFormTerminal() override;

    void FormCreate();
    void OpenButtonClick();
    void CloseButtonClick();
    void SendButtonClick();
    void ClearButtonClick();

    // Empties the reply line buffer.
    void TerminalRxBufClear();
    // Adds one received byte to the reply line, or completes the line.
    void TerminalRx_1byte(uint8_t d);

    // The log's entry writers. Each writes at the start of the last line and then appends an
    // empty line, so every entry stands on a line of its own.
    void WriteMarkedEntry(const QString& text, TColor color);
    void WriteEcho(const QString& text);

    // The line a device that sends command lines back returns for the bytes `sent`: as much of
    // them as a reply line holds, decoded as received lines are.
    static QString ReturnedLine(const QByteArray& sent);
    // Whether `line` is the device sending back the line last sent by hand. That line counts
    // once, until the next send by hand or the next "COM Open".
    bool TakeManualEcho(const QString& line);

    // Where every line written to the log is also recorded ("--record"); null: nowhere. A record
    // that cannot be written is said once, on standard error and in both windows' titles.
    void SetRecord(LogRecord* record);

    QWidget* Panel1;
    TButton* OpenButton;
    TButton* CloseButton;
    TComboBox* CommandComboBox;
    TButton* SendButton;
    TButton* ClearButton;
    TRichEditLog* RichEdit1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CompleteReceivedPiece(const QByteArray& bytes, LinePart part);

    std::optional<QString> FManualEcho;
    LogRecord* FRecord = nullptr;
};

// The reply line being assembled: one for the whole program.
extern ReplyLineBuffer TerminalRxBuf;

extern TFormTerminal* FormTerminal;
