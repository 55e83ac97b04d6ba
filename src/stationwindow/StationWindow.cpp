#include "stationwindow/StationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "platform/text/EscapedText.h"
#include "results/HistoryQuery.h"
#include "station/StationForms.h"
#include "station/StationSetup.h"
#include "station/StationStoreRecords.h"
#include "stationwindow/DetailsDialog.h"
#include "stationwindow/SlotsMemory.h"
#include "stationwindow/TileWidget.h"
#include "widgets/Dialogs.h"
#include "widgets/Guard.h"

#ifndef TESSARO_STATION_VERSION
#define TESSARO_STATION_VERSION "unknown"
#endif

namespace {

constexpr int kTickMs = 500;
// The station's lines in the records, whichever front end gave them.
const QString kStationCommand = QStringLiteral("station");

QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

StationWindow::StationWindow(const StationWindowOptions& options, QList<SlotName> slotNames, QWidget* parent)
    : QMainWindow(parent), options_(options), slotNames_(slotNames), board_(std::move(slotNames)) {
    setWindowTitle(QStringLiteral("Tessaro Update Station"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* top = new QGroupBox(QStringLiteral("Run settings"), central);
    BuildSettings(top, options);
    layout->addWidget(top);

    auto* labelRow = new QHBoxLayout;
    auto* labelCaption = PlainLabel(QStringLiteral("&Label (scan):"), central);
    labelCaption->setTextFormat(Qt::AutoText); // our own text, for its short cut
    labelBox_ = new QLineEdit(central);
    labelBox_->setAccessibleName(QStringLiteral("Label"));
    labelBox_->setPlaceholderText(QStringLiteral("scan a barcode or type a label, then Return"));
    labelCaption->setBuddy(labelBox_);
    labelTarget_ = new QComboBox(central);
    labelTarget_->setAccessibleName(QStringLiteral("Label for"));
    labelsWaiting_ = PlainLabel(QString(), central);
    labelRow->addWidget(labelCaption);
    labelRow->addWidget(labelBox_, 2);
    labelRow->addWidget(PlainLabel(QStringLiteral("for"), central));
    labelRow->addWidget(labelTarget_, 1);
    labelRow->addWidget(labelsWaiting_, 2);
    layout->addLayout(labelRow);
    connect(labelBox_, &QLineEdit::returnPressed, this, [this] { GuardedHandler([this] { BindLabel(); }); });

    grid_ = new QWidget(central);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setSpacing(6);
    layout->addWidget(grid_, 4);

    tally_ = PlainLabel(QString(), central);
    QFont big = tally_->font();
    big.setPixelSize(22);
    big.setBold(true);
    tally_->setFont(big);
    tally_->setAccessibleName(QStringLiteral("Tally"));
    newShift_ = new QPushButton(QStringLiteral("New s&hift..."), central);
    newShift_->setToolTip(QStringLiteral("count from now on (the records are kept)"));
    auto* tallyRow = new QHBoxLayout;
    tallyRow->addWidget(tally_, 1);
    tallyRow->addWidget(newShift_);
    layout->addLayout(tallyRow);
    connect(newShift_, &QPushButton::clicked, this, [this] { GuardedHandler([this] { NewShift(); }); });
    recordsWarning_ = PlainLabel(QString(), central);
    recordsWarning_->setAccessibleName(QStringLiteral("Records"));
    recordsWarning_->setWordWrap(true);
    recordsWarning_->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold"));
    layout->addWidget(recordsWarning_);
    results_ = new QListWidget(central);
    results_->setAccessibleName(QStringLiteral("Last results"));
    results_->setMaximumHeight(160);
    layout->addWidget(results_, 1);
    setCentralWidget(central);

    connect(&shift_, &ShiftResults::Changed, this, [this] {
        results_->clear();
        for (const ShiftResults::Entry& e : shift_.Last()) {
            auto* item = new QListWidgetItem(e.at.toString(QStringLiteral("HH:mm:ss  ")) + e.line);
            if (e.failed) item->setForeground(QColor(0xc6, 0x28, 0x28));
            results_->addItem(item);
        }
        UpdateTally();
    });
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, [this] { Refresh(); });

    RebuildGrid();
    UpdateTally();
    UpdateLabelTargets();
    SetSettingsLocked(false);
    QSettings settings;
    restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
    OpenRecords();
    labelBox_->setFocus();
}

void StationWindow::OpenRecords() {
    QString error;
    recording_ = RunRecording::Open(
        options_.results, QStringLiteral("tessaro-station " TESSARO_STATION_VERSION),
        [this](const QString& message) {
            OnNotice(message);
            ShowRecordsState();
        },
        &error);
    if (!recording_) { // the options were checked: only a store that came and went between
        recording_ = RunRecording::Open(QStringLiteral("none"), {}, {}, &error);
        openFault_ = QStringLiteral("not recorded: ") + error;
        ShowRecordsState();
        return;
    }
    LoadShift();
    ShowRecordsState();
}

void StationWindow::LoadShift() {
    // The shift goes on across a restart of the window: it begins when the operator says so.
    QSettings settings;
    QDateTime since = settings.value(QStringLiteral("shift/since")).toDateTime();
    if (!since.isValid() || since > QDateTime::currentDateTime()) {
        since = QDateTime::currentDateTime();
        settings.setValue(QStringLiteral("shift/since"), since);
    }
    shift_.Begin(since);
    ResultStore* store = recording_->Log().Store();
    if (!store) return;
    HistoryFilter filter;
    filter.since = since;
    filter.command = kStationCommand;
    filter.host = recording_->Host(); // a glob: a host name with * or ? in it counts its likes too
    QList<ResultRecord> records;
    QString error;
    bool read = false;
    store->Read([&](QSqlDatabase& db) { read = RunHistory(db, filter, &records, &error); });
    if (!read) {
        OnNotice(QStringLiteral("the shift's results could not be read from the results store %1: %2")
                     .arg(store->Path(), error));
        return;
    }
    records.removeIf([](const ResultRecord& r) { return r.result.isEmpty(); }); // still open elsewhere
    shift_.Load(records);
}

bool StationWindow::NewShift() {
    if (!Dialogs::ConfirmOkCancel(
            QStringLiteral("Begin a new shift? The tally and the last results start again from zero; "
                           "the records are kept.")))
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    QSettings().setValue(QStringLiteral("shift/since"), now);
    shift_.Begin(now);
    return true;
}

void StationWindow::ShowRecordsState() {
    QString fault = recording_ ? recording_->Fault() : QString(); // "not recorded: the results store ..."
    if (fault.isEmpty()) fault = openFault_;
    recordsWarning_->setText(fault.isEmpty() ? QString()
                                             : QStringLiteral("Results are ") + fault +
                                                   QStringLiteral(". Each result's details say so."));
    recordsWarning_->setVisible(!fault.isEmpty());
}

StationWindow::~StationWindow() {
    // The sessions end (and with them every use of the traffic store) before the members go.
    station_.reset();
}

void StationWindow::BuildSettings(QWidget* top, const StationWindowOptions& options) {
    const StationChoice& c = options.choice;
    auto* row = new QHBoxLayout(top);
    latest_ = new QRadioButton(QStringLiteral("La&test listed file"), top);
    fileChoice_ = new QRadioButton(QStringLiteral("&File:"), top);
    file_ = new QLineEdit(c.file, top);
    file_->setAccessibleName(QStringLiteral("Update file"));
    file_->setPlaceholderText(QStringLiteral("1808D"));
    dryRun_ = new QRadioButton(QStringLiteral("&Dry run (only read)"), top);
    verify_ = new QCheckBox(QStringLiteral("&Verify"), top);
    verify_->setChecked(c.verify);
    rerunHeld_ = new QCheckBox(QStringLiteral("Run &held devices"), top);
    rerunHeld_->setChecked(options.rerunCutOff);
    rerunHeld_->setToolTip(QStringLiteral("also update a device whose last attempt was cut off as its "
                                          "update command went out (checked by hand first)"));
    match_ = new QLineEdit(c.match.join(u' '), top);
    match_->setAccessibleName(QStringLiteral("Which devices"));
    match_->setPlaceholderText(QStringLiteral("USB serial adapters (ttyUSB*, ttyACM*)"));
    match_->setToolTip(
        QStringLiteral("--match rules separated by blanks: 0403:6001 serial=FT12* usb-port=1-1.*"));
    retries_ = new QSpinBox(top);
    retries_->setRange(0, kMostRetries);
    retries_->setValue(c.retries);
    retries_->setAccessibleName(QStringLiteral("Tries again"));
    start_ = new QPushButton(QStringLiteral("&Start"), top);
    unlock_ = new QPushButton(QStringLiteral("&Unlock..."), top);
    lockState_ = PlainLabel(QString(), top);
    if (c.dryRun)
        dryRun_->setChecked(true);
    else if (!c.file.isEmpty())
        fileChoice_->setChecked(true);
    else
        latest_->setChecked(true);

    row->addWidget(latest_);
    row->addWidget(fileChoice_);
    row->addWidget(file_);
    row->addWidget(dryRun_);
    row->addWidget(verify_);
    row->addWidget(rerunHeld_);
    row->addWidget(PlainLabel(QStringLiteral("Devices:"), top));
    row->addWidget(match_, 1);
    row->addWidget(PlainLabel(QStringLiteral("Tries again:"), top));
    row->addWidget(retries_);
    row->addWidget(start_);
    row->addWidget(unlock_);
    row->addWidget(lockState_);
    settingWidgets_ = {latest_, fileChoice_, file_, dryRun_, verify_, rerunHeld_, match_, retries_};
    connect(start_, &QPushButton::clicked, this, [this] { GuardedHandler([this] { StartStation(); }); });
    connect(unlock_, &QPushButton::clicked, this, [this] { GuardedHandler([this] { UnlockSettings(); }); });
    connect(file_, &QLineEdit::textEdited, this, [this] { fileChoice_->setChecked(true); });
}

void StationWindow::SetSettingsLocked(bool locked) {
    for (QWidget* w : settingWidgets_)
        w->setEnabled(!locked);
    start_->setVisible(!locked);
    unlock_->setVisible(locked);
    unlock_->setEnabled(locked && !stopping_);
    lockState_->setText(
        locked ? (stopping_ ? QStringLiteral("stopping...") : QStringLiteral("locked: the station runs"))
               : QStringLiteral("not started"));
}

StationChoice StationWindow::ChoiceShown() const {
    StationChoice c = options_.choice;
    c.dryRun = dryRun_->isChecked();
    c.latest = latest_->isChecked();
    c.file = fileChoice_->isChecked() ? file_->text().trimmed() : QString();
    c.verify = verify_->isChecked() && !c.dryRun;
    c.match = match_->text().split(u' ', Qt::SkipEmptyParts);
    c.retries = retries_->value();
    return c;
}

bool StationWindow::StartStation() {
    if (station_) return false;
    const StationChoice choice = ChoiceShown();
    if (const QString fault = StationChoiceFault(choice); !fault.isEmpty()) {
        Dialogs::ShowMessage(fault);
        return false;
    }
    QString error;
    std::optional<Station::Setup> setup = StationSetupOf(choice, &error);
    if (!setup) {
        Dialogs::ShowMessage(error);
        return false;
    }
    // Also when nothing is recorded: the shift counts the records of the lines all the same.
    setup->records = std::make_shared<StationStoreRecords>(recording_->Log(), kStationCommand,
                                                           recording_->Host(), recording_->ProgramVersion());
    setup->settings.rerunCutOff = rerunHeld_->isChecked() && !choice.dryRun;
    const QString name = choice.latest ? QStringLiteral("the latest listed file") : choice.file;
    if (!choice.dryRun &&
        !Dialogs::ConfirmOkCancel(QStringLiteral("Update every matching device plugged in to ") +
                                  EscapedText(name) + QStringLiteral(" .   DO NOT POWER OFF while update!")))
        return false;
    auto station = std::make_unique<Station>(
        std::move(*setup), [this](const StationJob& job) { return traffic_.ObserverFor(job.id); });
    if (!station->Prepare(&error)) {
        Dialogs::ShowMessage(error);
        return false;
    }
    connect(station.get(), &Station::Result, this, &StationWindow::OnResult);
    connect(station.get(), &Station::Notice, this, &StationWindow::OnNotice);
    connect(station.get(), &Station::Changed, this, &StationWindow::Refresh);
    connect(station.get(), &Station::Stopped, this, &StationWindow::OnStopped);
    connect(station.get(), &Station::PortAdded, this, [this](const PortFacts& facts) {
        board_.Plugged(facts);
        RebuildGrid();
    });
    connect(station.get(), &Station::PortRemoved, this, [this](const QString& path) {
        board_.Pulled(path);
        Refresh();
    });
    station_ = std::move(station);
    stopping_ = false;
    if (!station_->Start(&error)) {
        station_.reset();
        Dialogs::ShowMessage(error);
        return false;
    }
    OnNotice(station_->Description());
    SetSettingsLocked(true);
    Refresh();
    return true;
}

bool StationWindow::UnlockSettings() {
    if (!station_ || stopping_) return false;
    const int running = static_cast<int>(station_->Core().Running().size());
    const QString question =
        running > 0
            ? QStringLiteral("Stop the station and unlock its settings? %1 device(s) in progress will be "
                             "stopped and must be plugged in again.")
                  .arg(running)
            : QStringLiteral("Stop the station and unlock its settings?");
    if (!Dialogs::ConfirmOkCancel(question)) return false;
    stopping_ = true;
    SetSettingsLocked(true);
    station_->Shutdown();
    return true;
}

void StationWindow::CloseWithoutAsking() {
    closeWhenStopped_ = true;
    if (station_ && !stopping_) {
        stopping_ = true;
        SetSettingsLocked(true);
        station_->Shutdown();
    } else if (!station_) {
        close();
    }
}

void StationWindow::closeEvent(QCloseEvent* event) {
    QSettings settings;
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    if (!station_) {
        if (details_) details_->close(); // a details window left open would keep the program running
        event->accept();
        return;
    }
    event->ignore();
    if (stopping_) {
        closeWhenStopped_ = true;
        return;
    }
    const int running = static_cast<int>(station_->Core().Running().size());
    if (running > 0 &&
        !Dialogs::ConfirmOkCancel(
            QStringLiteral("%1 device(s) are in progress: stop them and close the station?").arg(running)))
        return;
    CloseWithoutAsking();
}

void StationWindow::OnStopped() {
    // The station is let go once this signal has returned: it is still on the stack.
    QTimer::singleShot(0, this, [this] {
        station_.reset();
        stopping_ = false;
        tick_.stop();
        // Held devices are let through for one run at a time: the next has to be ticked again, so
        // that a device cut off later is not updated before someone has checked it.
        rerunHeld_->setChecked(false);
        SetSettingsLocked(false);
        Refresh();
        emit StationStopped();
        if (closeWhenStopped_) close();
    });
}

void StationWindow::OnResult(const StationResult& result) {
    board_.Finished(result);
    shift_.Add(result.record); // the line as the records keep it, written before it came here
    ShowRecordsState();
    if (VerdictOf(result.report.result) == Verdict::Failed)
        std::fprintf(stderr, "%s\n", qPrintable(StationLine(result))); // a failure is said where logs go too
    RebuildGrid();
    emit ResultShown(result);
}

void StationWindow::OnNotice(const QString& text) {
    notices_.append(text);
    statusBar()->showMessage(text);
    std::fprintf(stderr, "tessaro-station: %s\n", qPrintable(text));
}

void StationWindow::BindLabel() {
    const QString label = labelBox_->text().trimmed();
    labelBox_->clear();
    if (label.isEmpty()) return;
    if (!station_ || stopping_) {
        Dialogs::ShowMessage(
            QStringLiteral("The station is not running: start it, then scan the label again."));
        return;
    }
    const QString usbPort = labelTarget_->currentData().toString();
    // Said before the station takes it: a scan may start a run at once (units named by labels).
    const bool byLabel = station_->Core().UnitBy() == UnitRule::Label;
    OnNotice(usbPort.isEmpty()
                 ? QStringLiteral("label \"%1\" goes to the %2")
                       .arg(EscapedText(label), byLabel ? QStringLiteral("device waiting longest for "
                                                                         "its label, else the next one")
                                                        : QStringLiteral("next device plugged in"))
                 : QStringLiteral("label \"%1\" goes to the %2 in USB port %3")
                       .arg(EscapedText(label),
                            byLabel ? QStringLiteral("device plugged") : QStringLiteral("next device"),
                            EscapedText(usbPort)));
    station_->BindLabel(label, usbPort);
    Refresh();
}

void StationWindow::UpdateLabelTargets() {
    const QString current = labelTarget_->currentData().toString();
    labelTarget_->clear();
    labelTarget_->addItem(QStringLiteral("the next device plugged in"), QString());
    for (int i = 0; i < board_.Count(); ++i)
        if (!board_.Tile(i).UsbPort().isEmpty())
            labelTarget_->addItem(board_.Tile(i).Name(), board_.Tile(i).UsbPort());
    const int index = labelTarget_->findData(current);
    labelTarget_->setCurrentIndex(index >= 0 ? index : 0);
}

void StationWindow::Refresh() {
    if (station_) {
        const QList<StationCore::Active> running = station_->Core().Running();
        board_.Running(
            running, [this](int id) { return station_->Step(id); }, station_->NowMs(),
            ChoiceShown().retries + 1);
        board_.AwaitingLabel(station_->Core().AwaitingLabel());
        const QMap<QString, QString> labels = station_->Core().BoundLabels();
        board_.SetWaitingLabels(labels);
        QStringList waiting;
        for (auto it = labels.begin(); it != labels.end(); ++it)
            waiting.append(it.key().isEmpty() ? QStringLiteral("next device: %1").arg(it.value())
                                              : QStringLiteral("USB port %1: %2").arg(it.key(), it.value()));
        labelsWaiting_->setText(
            waiting.isEmpty() ? QString() : QStringLiteral("waiting: ") + waiting.join(QStringLiteral("; ")));
        if (!running.isEmpty() && !tick_.isActive()) tick_.start();
        if (running.isEmpty()) tick_.stop();
        // The traffic of devices no tile shows any more is let go.
        QList<int> kept;
        for (int i = 0; i < board_.Count(); ++i)
            kept += board_.Tile(i).Jobs();
        traffic_.KeepOnly(kept);
    }
    RebuildGrid();
    UpdateTally();
}

void StationWindow::RebuildGrid() {
    const int count = std::max(1, board_.Count());
    if (tiles_.size() != board_.Count()) {
        for (TileWidget* t : tiles_)
            t->deleteLater();
        tiles_.clear();
        while (gridLayout_->count() > 0)
            delete gridLayout_->takeAt(0);
        // Columns for tiles about as wide as high on a wide screen.
        const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count * 1.6))));
        for (int i = 0; i < board_.Count(); ++i) {
            auto* tile = new TileWidget(grid_);
            connect(tile, &TileWidget::Activated, this,
                    [this, i] { GuardedHandler([this, i] { ShowDetails(i); }); });
            // Queued: the question is modal, and the tiles may be rebuilt (this one deleted) while it
            // is open; the tile's own handler must be over by then.
            connect(
                tile, &TileWidget::NameRequested, this,
                [this, i] { GuardedHandler([this, i] { NameSlot(i); }); }, Qt::QueuedConnection);
            gridLayout_->addWidget(tile, i / columns, i % columns);
            tiles_.append(tile);
        }
        if (board_.Count() == 0) {
            auto* empty = PlainLabel(QStringLiteral("No device yet: plug one in (after Start)."), grid_);
            empty->setAlignment(Qt::AlignCenter);
            gridLayout_->addWidget(empty, 0, 0);
        }
        UpdateLabelTargets();
    }
    const double now = station_ ? station_->NowMs() : 0;
    for (int i = 0; i < board_.Count(); ++i)
        tiles_[i]->Show(board_.Tile(i).CurrentView(now));
}

void StationWindow::UpdateTally() {
    const ShiftResults::Tally t = shift_.CurrentTally();
    const int inProgress = station_ ? static_cast<int>(station_->Core().Running().size()) : 0;
    // A shift begun before today says its day: "Since 14:02" on Monday would mean Friday.
    const QDateTime since = shift_.Since();
    const QString sinceText = since.date() == QDate::currentDate()
                                  ? since.toString(QStringLiteral("HH:mm"))
                                  : since.toString(QStringLiteral("ddd d MMM HH:mm"));
    QString text = QStringLiteral("Since %1:   passed %2   failed %3   already updated %4   in progress %5")
                       .arg(sinceText)
                       .arg(t.passed)
                       .arg(t.failed)
                       .arg(t.alreadyUpdated)
                       .arg(inProgress);
    if (t.stopped > 0) text += QStringLiteral("   stopped %1").arg(t.stopped);
    tally_->setText(text);
}

bool StationWindow::NameSlot(int index) {
    if (index < 0 || index >= board_.Count()) return false;
    const SlotTile& tile = board_.Tile(index);
    if (const QString fault = board_.NotNameable(index); !fault.isEmpty()) {
        Dialogs::ShowMessage(fault); // asked nothing: no name would do
        return false;
    }
    const std::optional<QString> name =
        Dialogs::AskText(QStringLiteral("Name of the slot at USB port %1:").arg(tile.UsbPort()), tile.Name());
    if (!name) return false;
    QString error;
    if (!board_.Rename(index, *name, &error)) {
        Dialogs::ShowMessage(error);
        return false;
    }
    RememberSlots(board_.Slots());
    UpdateLabelTargets();
    RebuildGrid();
    return true;
}

DetailsDialog* StationWindow::ShowDetails(int index) {
    if (index < 0 || index >= board_.Count()) return nullptr;
    const SlotTile& tile = board_.Tile(index);
    QList<DetailsDialog::Attempt> traffic;
    for (int id : tile.Jobs())
        traffic.append({id, traffic_.LinesOf(id)});
    if (details_) details_->close();
    details_ = new DetailsDialog(tile, traffic, station_ ? station_->Host() : QString(), this);
    details_->setAttribute(Qt::WA_DeleteOnClose);
    details_->show();
    return details_;
}
