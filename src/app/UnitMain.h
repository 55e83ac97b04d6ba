#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>

#include "commx/CommX.h"
#include "link/CommandSequencer.h"
#include "platform/component/Component.h"
#include "widgets/TButton.h"
#include "widgets/TCheckBox.h"
#include "widgets/TComboBox.h"
#include "widgets/TLabel.h"
#include "widgets/TMemo.h"
#include "widgets/TTimer.h"

class PortSource;
class PortTable;
class QCloseEvent;

// The main window: the four steps of an update (select the port, read the card's directory,
// pick an update file, start the update), the serial component CommX1 and the command
// sequencer that Timer1 drives (its mode in Timer1.Tag); the sequencer's handlers here forward to
// the one sequencer every program runs.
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

private:
    CommandSequencer FSequencer; // driven by Timer1; declared here, before the views into it

public:
    // The sequencer's queue (from FormCreate until FormDestroy) and its reply window's ticks left.
    QStringList* CommandList;
    QStringList* CommandOptList;
    int& CommandRetry;
    QString UpdateCommandText;
    // The device refused the update command of the last confirmed click: no later line turns step 4
    // green.
    bool UpdateRefused = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DisconnectHandlers();
    // What the window does around the sequencer: the line on the wire, its echo in the terminal,
    // the end of a run.
    CommandSequencer::Handlers SequencerHandlers();
    void EndOfQueue();

    PortSource& FPorts;
    PortTable& FPortTable;
};

extern TFormMain* FormMain;
