#include "app/UnitMain.h"

#include "app/AppFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/UnitTerminal.h"
#include "app/WindowAids.h"
#include "link/ReplyForms.h"
#include "link/ReplyReaders.h"
#include "link/Runs.h"
#include "platform/component/Diagnostics.h"
#include "platform/ports/PortTable.h"
#include "widgets/Dialogs.h"
#include "widgets/Guard.h"

// The terminal window reaches CommX1 and UpdateSupport_Rx1Line through this pointer; it is set
// first thing in the constructor and cleared at the end of the destructor.
TFormMain* FormMain = nullptr;

TFormMain::TFormMain(PortSource& ports, PortTable& portTable)
    : QWidget(nullptr), TComponent(nullptr), Timer1(std::make_unique<TTimer>(this, this)),
      FSequencer(*Timer1, SequencerHandlers()), CommandList(&FSequencer.Commands()),
      CommandOptList(&FSequencer.Options()), CommandRetry(FSequencer.Retry()), FPorts(ports),
      FPortTable(portTable) {
    FormMain = this;
    setWindowTitle(QStringLiteral("Tessaro Update Support"));
    setFont(WindowFont());
    resize(469, 340);

    Step1Label = new TLabel(QStringLiteral("Step 1.  Select COM Port ."), this, this);
    Step1Label->setGeometry(24, 16, 150, 16);
    Step1Label->setFont(WindowFont()); // a font of its own
    Step1Label->SetFontColor(clBlack);
    Step2Label = new TLabel(QStringLiteral("Step 2.  Get DIR infomation .  (Pickup newer files from 1808C)"),
                            this, this);
    Step2Label->setGeometry(24, 72, 356, 16);
    Step3Label = new TLabel(QStringLiteral("Step 3.  Select update file ."), this, this);
    Step3Label->setGeometry(24, 136, 156, 16);
    Step4Label = new TLabel(QStringLiteral("Step 4.  Execute update . "), this, this);
    Step4Label->setGeometry(24, 200, 148, 16);
    // Labels size themselves to their caption, so a substituted font never cuts the text.
    for (TLabel* label : {Step1Label, Step2Label, Step3Label, Step4Label})
        label->resize(label->sizeHint().expandedTo(label->size()));
    Memo1 = new TMemo(this, this);
    Memo1->setGeometry(209, -1, 185, 89);
    Memo1->Lines.Add(QStringLiteral("Memo1"));
    ComPortComboBox = new TComboBox(csDropDown, this, this);
    ComPortComboBox->setGeometry(96, 40, 217, 24);
    ComPortComboBox->SetText(QStringLiteral("ComPortComboBox"));
    ComSearchButton = new TButton(QStringLiteral("COM Search"), this, this);
    ComSearchButton->setGeometry(328, 40, 121, 25);
    DirButton = new TButton(QStringLiteral("Get DIR"), this, this);
    DirButton->setGeometry(96, 94, 121, 25);
    DirButton->SetEnabled(false);
    UpdateFileComboBox = new TComboBox(csDropDownList, this, this);
    UpdateFileComboBox->setGeometry(96, 160, 217, 24);
    UpdateFileComboBox->Items.Add(QStringLiteral("item 1"));
    UpdateFileComboBox->Items.Add(QStringLiteral("Item 2"));
    UpdateButton = new TButton(QStringLiteral("Update"), this, this);
    UpdateButton->setGeometry(96, 222, 121, 65);
    UpdateButton->SetEnabled(false);
    DirOldCheckBox = new TCheckBox(QStringLiteral("Pickup all .KRV files "), this, this);
    DirOldCheckBox->setGeometry(256, 94, 153, 25);

    setTabOrder(ComPortComboBox, ComSearchButton);
    setTabOrder(ComSearchButton, DirButton);
    setTabOrder(DirButton, Memo1);
    setTabOrder(Memo1, UpdateFileComboBox);
    setTabOrder(UpdateFileComboBox, UpdateButton);
    setTabOrder(UpdateButton, DirOldCheckBox);

    CommX1 = std::make_unique<TCommX>(this);
    CommX1->SetDeviceOpener(FPortTable.Opener());
    // What the serial layer has to say about the window's port goes to standard error, one line each.
    CommX1->SetOpenOptions({diagnostics::MakeSink(
        [](const DiagnosticNote& note) { std::fprintf(stderr, "%s\n", note.text.c_str()); })});
    CommX1->SetStopBit(StopBitsOfCount(kDeviceLine.stopBits));
    CommX1->SetTimeOutTrans(kDeviceLine.timeOutTransMs);
    CommX1->SetTimeOutReceive(kDeviceLine.timeOutReceiveMs);
    CommX1->SetOnReceive([this](TComponent* sender, int size) { CommX1Receive(sender, size); });
    Timer1->OnTimer = [this] { Timer1Timer(); };

    Step1Label->OnClick = [this] { Step1LabelClick(); };
    ComPortComboBox->OnChange = [this] { ComPortComboBoxChange(); };
    ComSearchButton->OnClick = [this] { ComSearchButtonClick(); };
    DirButton->OnClick = [this] { DirButtonClick(); };
    UpdateButton->OnClick = [this] { UpdateButtonClick(); };
    AddMainWindowAids(*this, *Step1Label, *ComPortComboBox, *UpdateFileComboBox,
                      [this] { Step1LabelClick(); });

    // The queue exists before the port search (from construction), so a search that fails cannot
    // leave it missing.
    GuardedHandler([this] { FormCreate(); });
}

TFormMain::~TFormMain() {
    // Focus and close events still reach the controls while they go; no handler may run then.
    DisconnectHandlers();
    FormDestroy();
    // The components go after the lists; the serial component closes an open port.
    Timer1.reset();
    CommX1.reset();
    // Cleared only if it still points to this window, so that a window made later keeps its place.
    if (FormMain == this) FormMain = nullptr;
}

// Counterpart of the assignments in the constructor: a handler added there has to be cleared here
// too. It uses the controls, Timer1 and CommX1, so it must run before the destructor resets those
// two.
void TFormMain::DisconnectHandlers() {
    Step1Label->OnClick = nullptr;
    ComPortComboBox->OnChange = nullptr;
    for (TButton* button : {ComSearchButton, DirButton, UpdateButton})
        button->OnClick = nullptr;
    Timer1->OnTimer = nullptr;
    CommX1->SetOnReceive(nullptr);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, whatever is under way.
    event->accept();
    QApplication::quit();
}

// Puts the window into its state before step 1, then searches for ports. The click has to come
// last: a successful search enables DirButton and turns Step1Label green, which the lines above
// would undo.
void TFormMain::FormCreate() {
    ComPortComboBox->Clear();
    DirButton->SetEnabled(false);
    UpdateFileComboBox->Clear();
    UpdateFileComboBox->SetEnabled(false);
    UpdateButton->SetEnabled(false);
    Step1Label->SetFontColor(clBlack);
    Step2Label->SetFontColor(clBlack);
    Step3Label->SetFontColor(clBlack);
    Step4Label->SetFontColor(clBlack);
    ComSearchButton->Click();
}

// CommandList and CommandOptList must not be used after this. CommandRetry is a reference and
// cannot be reset; it ends with the sequencer.
void TFormMain::FormDestroy() {
    FSequencer.Clear();
    CommandList = nullptr;
    CommandOptList = nullptr;
}

// show() alone would leave a terminal that is already open behind other windows, hence raise() and
// activateWindow().
void TFormMain::Step1LabelClick() {
    FormTerminal->show();
    FormTerminal->raise();
    FormTerminal->activateWindow();
}

// ---- step 1: the port ----

void TFormMain::ComSearchButtonClick() {
    Step1Label->SetFontColor(clBlue);
    ComPortComboBox->Clear();
    // Emptied before the search because the number of lines in Memo1 is taken below as the number
    // of ports found.
    Memo1->Lines.Clear();
    PortListing listing;
    try {
        listing = FPortTable.ListAndRecord(FPorts);
    } catch (const RegistryError& e) {
        // A value that is not text ends the search: what was read stays listed, none selected.
        for (const QString& name : e.names)
            Memo1->Lines.Add(name);
        for (const PortValue& v : e.valuesBefore)
            ComPortComboBox->Items.Add(v.data + u'(' + v.name + u')');
        // Thrown on only after the lists are filled. The rest of the search is skipped, so no port
        // is selected and DirButton is not enabled here.
        throw;
    }
    if (listing.status == PortListing::KeyNotOpened) {
        Dialogs::ShowMessage(QStringLiteral("Failed in opening SERIALCOMM key!"));
        Step1Label->SetFontColor(clRed);
        return;
    }
    for (const PortValue& v : listing.values)
        Memo1->Lines.Add(v.name);
    // The check of the line count also protects the code below, which selects entry count - 1 and
    // needs at least one.
    if (listing.status == PortListing::NoValues || Memo1->Lines.Count() == 0) {
        Dialogs::ShowMessage(QStringLiteral("Can not find COM port!"));
        Step1Label->SetFontColor(clRed);
        return;
    }
    // Memo1 was emptied and got one line per value, so index i means the same port in
    // listing.values and in the combo box, and the tool tip lands on the right entry.
    const int count = Memo1->Lines.Count();
    for (int i = 0; i < count; ++i) {
        const PortValue& v = listing.values[i];
        ComPortComboBox->Items.Add(v.data + u'(' + v.name + u')');
        SetPortToolTip(*ComPortComboBox, i, FPorts.Identify(v));
    }
    // Selects the last port, with three ports index 2. The change handler is called directly, so
    // CommX1 gets the port number whether or not setting the index raises OnChange.
    ComPortComboBox->SetItemIndex(count - 1);
    ComPortComboBoxChange();
    Step1Label->SetFontColor(clGreen);
    DirButton->SetEnabled(true);
}

void TFormMain::ComPortComboBoxChange() {
    const int port = PortNumberFromText(ComPortComboBox->Text());
    // With 0 CommX1 keeps the port number it had, so a text that yields no number does not change
    // the port.
    if (port != 0) CommX1->SetPortNo(port);
}

// ---- steps 2 and 3: the directory ----

void TFormMain::DirButtonClick() {
    // 1 means a directory run has started, 2 that an entry line has come in, 0 that none is under
    // way. While it is not 0, received lines go to Dir_1Line. It is set before the port opens and
    // the run is queued, so that no reply can come too early.
    DirButton->Tag = 1;
    Step2Label->SetFontColor(clBlue);
    UpdateFileComboBox->Items.Clear();
    FormTerminal->OpenButton->Click();
    FSequencer.Queue(DirRun());
}

void TFormMain::Dir_1Line(const QString& RxString) {
    // The version reply is recognised but its content is not used.
    if (IsDirListingLine(RxString)) Dir_Rx_SD_DIR(RxString);
}

void TFormMain::Dir_Rx_SD_DIR(const QString& RxString) {
    // The check box is read for each line, so a change during a listing affects the lines still to
    // come.
    const DirReply reply = ReadDirReply(RxString, DirOldCheckBox->Checked());
    switch (reply.listing) {
    case DirLineKind::End:
        Step2Label->SetFontColor(clGreen);
        UpdateFileComboBox->SetEnabled(true);
        // A listing that ends without an accepted file still turns step 2 green, but step 3 stays
        // as it is and the Update button is not enabled here.
        if (UpdateFileComboBox->Items.Count() > 0) {
            Step3Label->SetFontColor(clGreen);
            UpdateButton->SetEnabled(true);
        }
        break;
    case DirLineKind::NoCard:
    case DirLineKind::CardBusy:
        Step2Label->SetFontColor(clRed);
        break;
    case DirLineKind::Entry: {
        // Each accepted entry is selected as it is added, so the last one listed ends up chosen:
        // after three entries the index is 2. A rejected entry is left out of the box but still
        // moves the Tag to 2.
        if (reply.accepted) {
            UpdateFileComboBox->Items.Add(reply.field);
            UpdateFileComboBox->SetItemIndex(UpdateFileComboBox->Items.Count() - 1);
            UpdateFileComboBox->SetEnabled(true);
        }
        DirButton->Tag = 2;
        break;
    }
    case DirLineKind::Other:
        break;
    }
}

// ---- step 4: the update ----

void TFormMain::UpdateButtonClick() {
    if (UpdateFileComboBox->Items.Count() == 0) return;
    const QString name = UpdateFileComboBox->Text();
    if (!Dialogs::ConfirmOkCancel(QStringLiteral("Update to ") + name +
                                  QStringLiteral(" .   DO NOT POWER OFF while update!")))
        return;
    UpdateButton->Tag = 1;
    Step4Label->SetFontColor(clBlue);
    FormTerminal->OpenButton->Click();
    const RunPlan run = UpdateRun(name);
    UpdateCommandText = run.replyCommand;
    UpdateRefused = false;
    FSequencer.Queue(run);
}

void TFormMain::Update_1Line(const QString& RxString) {
    // A slow device's late answer to another command ("SD PST OK" while the update command is at
    // the head) is never the update's answer.
    if (IsAnswerToAnotherCommand(RxString)) return;
    // Only once it has gone out: the update command is the head of the queue 100 ms before its
    // send, and a line in that time answers something else.
    const auto updateAnswerable = [this] {
        return FSequencer.HeadIs(UpdateCommandText) && FSequencer.HeadSent();
    };
    // A refusal stands: an acceptance after it neither turns the label green nor invites a wait.
    if (IsUpdateAcceptance(RxString) && updateAnswerable() && !UpdateRefused) {
        Step4Label->SetFontColor(clGreen);
        Dialogs::ShowMessage(QStringLiteral("Please wait a moment."));
    }
    if (IsUpdateRefusal(RxString) && updateAnswerable()) {
        Step4Label->SetFontColor(clRed);
        UpdateRefused = true;
    }
}

// ---- the command sequencer ----

CommandSequencer::Handlers TFormMain::SequencerHandlers() {
    // Called from the constructor's initialiser list, when CommX1 is still empty and no control
    // exists. The handlers therefore only capture `this` and look the members up when they run.
    CommandSequencer::Handlers h;
    h.transmit = [this](const QString& command) {
        const QByteArray bytes = CommandBytes(command);
        CommX1->TransString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        CommX1->TransBlock(kLineEnd, kLineEndSize);
    };
    h.sent = [](const QString& command, int) { FormTerminal->WriteEcho(command); };
    // A pause line holds the main thread for its period.
    h.pause = [](int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
    h.queueEnded = [this] { EndOfQueue(); };
    return h;
}

void TFormMain::Timer1Timer() {
    FSequencer.Tick();
}

void TFormMain::CommandExec_send() {
    FSequencer.Send();
}

void TFormMain::CommandExec_Next() {
    FSequencer.Next();
}

void TFormMain::EndOfQueue() {
    // A run in which no entry line came is still at 1; raising it to 2 lets the port be closed in
    // that case too.
    if (DirButton->Tag == 1) DirButton->Tag = 2;
    if (DirButton->Tag == 2) {
        FormTerminal->CloseButton->Click();
        DirButton->Tag = 0;
    }
    if (UpdateButton->Tag == 1) {
        FormTerminal->CloseButton->Click();
        UpdateButton->Tag = 0;
        UpdateButton->SetEnabled(true);
    }
}

bool TFormMain::IsEchoOfSentCommand(const QString& RxString) {
    // A copy that matches the queue's head is settled here and leaves the terminal's remembered
    // line untouched, ready for its own echo.
    if (FSequencer.IsEchoOfHead(RxString)) return true;
    return FormTerminal->TakeManualEcho(RxString);
}

void TFormMain::UpdateSupport_Rx1Line(const QString& RxString) {
    // A device that sends our command back before answering: the copy is not its answer (the
    // copy of "SD UPD ..." would read as an acceptance).
    if (IsEchoOfSentCommand(RxString)) return;
    // The Tags are tested independently, and a line may go to both steps. With both at 0, as after
    // a command sent by hand, the line ends here; the terminal has already logged it.
    if (DirButton->Tag != 0) Dir_1Line(RxString);
    if (UpdateButton->Tag != 0) Update_1Line(RxString);
}

// ---- received bytes ----

void TFormMain::CommX1Receive(TComponent*, int ReceiveSize) {
    // Besides skipping empty arrivals, this keeps a negative size from turning into a huge one in
    // the cast to size_t.
    if (ReceiveSize <= 0) return;
    // Owned by this call, so it is freed on every path, also when a line's handling throws.
    std::vector<uint8_t> buffer(static_cast<size_t>(ReceiveSize));
    // Only the n bytes actually delivered are handled, which may be fewer than the buffer holds.
    const int n = CommX1->ReceiveBlock(buffer.data(), ReceiveSize);
    // The entries of all lines of this arrival form one edit of the log: laid out, scrolled and
    // painted once.
    TRichEditLog::EditBlock batch(*FormTerminal->RichEdit1);
    // CloseButton is enabled while the port counts as open. It is checked for every byte because a
    // byte that completes a line runs the workflow; if the port is closed meanwhile, the rest of
    // the arrival is dropped.
    for (int i = 0; i < n; ++i) {
        if (FormTerminal->CloseButton->Enabled())
            FormTerminal->TerminalRx_1byte(buffer[static_cast<size_t>(i)]);
    }
}
