#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>

#include "commx/CommX.h"
#include "platform/component/Component.h"
#include "platform/vcl/TButton.h"
#include "platform/vcl/TCheckBox.h"
#include "platform/vcl/TComboBox.h"
#include "platform/vcl/TLabel.h"
#include "platform/vcl/TMemo.h"
#include "platform/vcl/TTimer.h"

class PortSource;
class PortTable;
class QCloseEvent;

// Sequencer modes, held in Timer1.Tag.
enum TimerMode { tmIdle = 0, tmWaitReply = 1, tmSendNext = 2 };

// The main window: the four steps of an update (select the port, read the card's directory,
// pick an update file, start the update), the serial component CommX1 and the command
// sequencer that Timer1 drives.
class TFormMain : public QWidget, public TComponent {
    Q_OBJECT

public:
    // The port search lists `ports` into `portTable`; the serial component opens through that table.
    TFormMain(PortSource& ports, PortTable& portTable);
    ~TFormMain() override;

    void FormCreate();
    void FormDestroy();
    void Step1LabelClick();

    // Step 1: the port.
    void ComSearchButtonClick();
    void ComPortComboBoxChange();

    // Step 2 and 3: the directory of the card.
    void DirButtonClick();
    void Dir_1Line(const QString& RxString);
    void Dir_Rx_SD_DIR(const QString& RxString);

    // Step 4: the update.
    void UpdateButtonClick();
    void Update_1Line(const QString& RxString);

    // The command sequencer.
    void Timer1Timer();
    void CommandExec_send();
    void CommandExec_Next();
    void UpdateSupport_Rx1Line(const QString& RxString);
    // Whether a received line is a command of ours sent back by the device: the head of the
    // queue once it has gone out, or the line just sent by hand in the terminal.
    bool IsEchoOfSentCommand(const QString& RxString);

    // Arrival of received bytes.
    void CommX1Receive(TComponent* Sender, int ReceiveSize);

    TLabel* Step1Label;
    TLabel* Step2Label;
    TLabel* Step3Label;
    TLabel* Step4Label;
    TMemo* Memo1;
    TComboBox* ComPortComboBox;
    TButton* ComSearchButton;
    TButton* DirButton;
    TComboBox* UpdateFileComboBox;
    TButton* UpdateButton;
    TCheckBox* DirOldCheckBox;
    std::unique_ptr<TCommX> CommX1;
    std::unique_ptr<TTimer> Timer1;

    std::unique_ptr<QStringList> CommandList;
    std::unique_ptr<QStringList> CommandOptList;
    int CommandRetry = 0;
    QString UpdateCommandText;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AppendCommand(const QString& command, const QString& option);
    void ArmRun();
    void DisconnectHandlers();

    PortSource& FPorts;
    PortTable& FPortTable;
    bool FHeadSent = false; // the head of the queue has gone out on the line
};

extern TFormMain* FormMain;
