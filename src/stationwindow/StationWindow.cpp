#include "stationwindow/StationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "metrics/MetricsServer.h"
#include "metrics/StationMetrics.h"
#include "metrics/StationReadings.h"
#include "platform/text/EscapedText.h"
#include "results/HistoryQuery.h"
#include "station/StationForms.h"
#include "station/StationSetup.h"
#include "station/StationStoreRecords.h"
#include "stationwindow/DetailsDialog.h"
#include "stationwindow/ElidedLabel.h"
#include "stationwindow/ShiftChart.h"
#include "stationwindow/SlotsMemory.h"
#include "stationwindow/TileWidget.h"
#include "widgets/Dialogs.h"
#include "widgets/Guard.h"

#ifndef TESSARO_STATION_VERSION
// Has to be a string literal when the build defines it, since OpenRecords joins it to
// "tessaro-station " at compile time.
#define TESSARO_STATION_VERSION "unknown"
#endif

namespace {

constexpr int kTickMs = 500;
constexpr int kHoursCheckMs = 60 * 1000; // an idle hour's empty bar comes within a minute
// The station's lines in the records, whichever front end gave them.
const QString kStationCommand = QStringLiteral("station");

// Scanned labels and error texts may hold characters such as <, which QLabel's automatic format
// could take for markup; as plain text they show as they are.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Whether a remembered frame fits on the screen as it is now (a screen changed since, or a window
// once widened past its screen, is not brought back).
bool FitsOn(const QRect& frame, const QRect& screen) {
    return frame.isValid() && frame.width() <= screen.width() && frame.height() <= screen.height() &&
           screen.intersects(frame);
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
    // As wide as a slot's longest name at most, whatever the names are.
    labelTarget_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    labelTarget_->setMinimumContentsLength(TileBoard::kLongestName / 2);
    labelsWaiting_ = new ElidedLabel(central);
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
    emptyBoard_ = new ElidedLabel(grid_, 3);
    emptyBoard_->setAlignment(Qt::AlignCenter);
    emptyBoard_->setAccessibleName(QStringLiteral("No tiles"));
    grid_->installEventFilter(this); // the tiles' columns follow the room they have

    tally_ = new ElidedLabel(central, 2); // on two lines where the window is narrow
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
    // The shift: its tally, the store's state and the last results on the left, its yield and its
    // hours beside them, in the height the last results have anyway.
    auto* shiftRow = new QHBoxLayout;
    auto* shiftColumn = new QVBoxLayout;
    shiftColumn->addLayout(tallyRow);
    shiftRow->addLayout(shiftColumn, 3);
    shiftRow->addWidget(BuildYieldPanel(central), 1);
    layout->addLayout(shiftRow, 1);
    connect(newShift_, &QPushButton::clicked, this, [this] { GuardedHandler([this] { NewShift(); }); });
    recordsWarning_ = new ElidedLabel(central, 2);
    recordsWarning_->setAccessibleName(QStringLiteral("Records"));
    QPalette warning = recordsWarning_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xc6, 0x28, 0x28));
    recordsWarning_->setPalette(warning);
    QFont bold = recordsWarning_->font();
    bold.setBold(true);
    recordsWarning_->setFont(bold);
    shiftColumn->addWidget(recordsWarning_);
    results_ = new QListWidget(central);
    results_->setAccessibleName(QStringLiteral("Last results"));
    results_->setMaximumHeight(160);
    results_->setTextElideMode(Qt::ElideMiddle);
    shiftColumn->addWidget(results_, 1);
    setCentralWidget(central);
    statusLine_ = new ElidedLabel(this);
    statusLine_->setAccessibleName(QStringLiteral("Last notice"));
    statusBar()->addWidget(statusLine_, 1);

    connect(&shift_, &ShiftResults::Changed, this, [this] {
        results_->clear();
        for (const ShiftResults::Entry& e : shift_.Last()) {
            auto* item = new QListWidgetItem(e.at.toString(QStringLiteral("HH:mm:ss  ")) + e.line);
            if (e.failed) item->setForeground(QColor(0xc6, 0x28, 0x28));
            item->setToolTip(Qt::convertFromPlainText(e.line, Qt::WhiteSpaceNormal)); // whole, as text
            results_->addItem(item);
        }
        UpdateTally();
    });
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, [this] { Refresh(); });
    hours_.setInterval(kHoursCheckMs);
    connect(&hours_, &QTimer::timeout, this, [this] { UpdateYield(); });
    hours_.start();

    RebuildGrid();
    UpdateTally();
    UpdateLabelTargets();
    SetSettingsLocked(false);
    ShowDevicesRules();
    PlaceOnScreen();
    OpenRecords();
    labelBox_->setFocus();
}

QWidget* StationWindow::BuildYieldPanel(QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setMaximumWidth(360); // a small chart: the tally and the last results keep the rest
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    yield_ = new ElidedLabel(panel, 2);
    QFont bold = yield_->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    yield_->setFont(bold);
    yield_->setAccessibleName(QStringLiteral("First-pass yield"));
    yield_->setExplanation(ShiftYield::Definitions()); // the chart says it over its bars itself
    chart_ = new ShiftChart(panel);
    chart_->setMaximumHeight(190);
    column->addWidget(yield_);
    column->addWidget(chart_, 1);
    return panel;
}

void StationWindow::UpdateYield() {
    const ShiftYield& y = shift_.Yield();
    // Where the panel is narrow the final yield goes onto a line of its own, whole.
    const QChar space(0x00a0); // no break
    const auto percent = [&](double value) { return QString::number(value, 'f', 1) + space + u'%'; };
    if (const std::optional<double> first = y.FirstPassYield())
        yield_->setText(
            QStringLiteral("First-pass yield %1   final %2 of %3")
                .arg(percent(*first), percent(*y.FinalYield()),
                     y.Units() == 1 ? QStringLiteral("1 unit") : QStringLiteral("%1 units").arg(y.Units()))
                .replace(u' ', space)
                .replace(QString(3, space), QStringLiteral("   ")));
    else
        yield_->setText(QStringLiteral("First-pass yield: no unit decided yet"));
    chart_->Show(y.Hours(shift_.Since(), QDateTime::currentDateTime()));
}

void StationWindow::PlaceOnScreen() {
    if (restoreGeometry(QSettings().value(QStringLiteral("window/geometry")).toByteArray())) {
        // Judged on the screen it would be on: with two screens, the one it was left on.
        const QRect frame = isMaximized() ? normalGeometry() : frameGeometry();
        const QScreen* on = QGuiApplication::screenAt(frame.center());
        if (on && FitsOn(frame, on->availableGeometry())) return;
    }
    // The whole screen, so that the tiles are as large as they can be; maximized, so that a window
    // manager leaves its frame on the screen too.
    const QRect screen = this->screen()->availableGeometry();
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    setGeometry(screen);
    setWindowState(windowState() | Qt::WindowMaximized);
}

void StationWindow::OpenRecords() {
    QString error;
    recording_ = RunRecording::Open(
        options_.results, options_.station, QStringLiteral("tessaro-station " TESSARO_STATION_VERSION),
        [this](const QString& message) {
            OnNotice(message);
            ShowRecordsState();
        },
        &error);
    if (!recording_) { // the options were checked: a store that came and went, or a fleet set wrong
        // Not as --results none: what cannot be recorded is sent no update.
        recording_ = RunRecording::Unrecorded(error, options_.station,
                                              QStringLiteral("tessaro-station " TESSARO_STATION_VERSION));
        OnNotice(QStringLiteral("results are not recorded: ") + error);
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
    filter.station = recording_->Station(); // this station's, not another's on the same machine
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
            QStringLiteral("Begin a new shift? The tally (%1) and the last results start again from zero; "
                           "the records are kept.")
                .arg(tally_->text())))
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    QSettings().setValue(QStringLiteral("shift/since"), now);
    shift_.Begin(now);
    return true;
}

void StationWindow::ShowRecordsState() {
    const QString fault =
        recording_ ? recording_->Fault() : QString(); // "not recorded: the results store ..."
    recordsWarning_->setText(
        fault.isEmpty() ? QString()
                        : QStringLiteral("Results are ") + fault +
                              QStringLiteral(". No update is sent to a device whose attempt cannot be "
                                             "recorded (its tile says NOT RECORDED); each result's "
                                             "details say so."));
    recordsWarning_->setVisible(!fault.isEmpty());
}

bool StationWindow::ServeMetrics(const MetricsAddress& address, QString* error) {
    metrics_ = std::make_unique<StationMetrics>(recording_->Station(), QStringLiteral("tessaro-station"),
                                                QStringLiteral(TESSARO_STATION_VERSION));
    metrics_->SetReadings(RecordingReadings(
        *recording_, [this] { return station_ ? static_cast<int>(station_->Core().Running().size()) : 0; }));
    metricsServer_ = std::make_unique<MetricsServer>([m = metrics_.get()] { return m->Page(); });
    if (!metricsServer_->Listen(address, error)) {
        metricsServer_.reset();
        metrics_.reset();
        return false;
    }
    OnNotice(QStringLiteral("metrics for Prometheus at http://%1/metrics").arg(metricsServer_->Address()));
    return true;
}

void StationWindow::ShowDevicesRules() {
    QString error;
    const std::optional<PortMatcher> matcher =
        PortMatcher::Parse(match_->text().split(u' ', Qt::SkipEmptyParts), &error);
    const QString taken =
        !matcher ? QStringLiteral("Devices: %1").arg(error)
        : match_->text().trimmed().isEmpty()
            ? QStringLiteral("Takes the USB serial adapters (%1), never a built-in serial port")
                  .arg(matcher->Describe())
            : QStringLiteral("Takes a port where %1").arg(matcher->Describe());
    const QString tiles =
        board_.Slots().isEmpty()
            ? QStringLiteral("each place a device arrives at (its USB port, else its path) gets a tile, up "
                             "to %1")
                  .arg(TileBoard::kMostTiles)
            : QStringLiteral("each named slot has a tile; a device taken anywhere else gets one of its own");
    devicesRules_->setText(taken + QStringLiteral("; ") + tiles + u'.');
}

StationWindow::~StationWindow() {
    // The sessions end (and with them every use of the traffic store) before the members go.
    station_.reset();
    metricsServer_.reset(); // no page is made from a window going away
}

void StationWindow::BuildSettings(QWidget* top, const StationWindowOptions& options) {
    const StationChoice& c = options.choice;
    // Three rows, so that the window fits a small screen: what is run, on which devices, the rules.
    auto* rows = new QVBoxLayout(top);
    auto* row = new QHBoxLayout;
    auto* devicesRow = new QHBoxLayout;
    rows->addLayout(row);
    rows->addLayout(devicesRow);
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
    devicesRules_ = new ElidedLabel(top);
    devicesRules_->setAccessibleName(QStringLiteral("Which devices, as tiles"));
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
    row->addStretch(1);
    devicesRow->addWidget(PlainLabel(QStringLiteral("Devices:"), top));
    devicesRow->addWidget(match_, 1);
    devicesRow->addWidget(PlainLabel(QStringLiteral("Tries again:"), top));
    devicesRow->addWidget(retries_);
    devicesRow->addWidget(start_);
    devicesRow->addWidget(unlock_);
    devicesRow->addWidget(lockState_);
    rows->addWidget(devicesRules_);
    settingWidgets_ = {latest_, fileChoice_, file_, dryRun_, verify_, rerunHeld_, match_, retries_};
    connect(start_, &QPushButton::clicked, this, [this] { GuardedHandler([this] { StartStation(); }); });
    connect(unlock_, &QPushButton::clicked, this, [this] { GuardedHandler([this] { UnlockSettings(); }); });
    connect(file_, &QLineEdit::textEdited, this, [this] { fileChoice_->setChecked(true); });
    connect(match_, &QLineEdit::textChanged, this, [this] { ShowDevicesRules(); });
}

// Reads stopping_ as well, so callers set that flag first. Three states come out of it: Start
// shown while unlocked, Unlock shown and usable during a run, Unlock shown but disabled while
// stopping.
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

// Begins with the command line's choice, so that settings without a control here, such as all and
// existing, keep their values.
StationChoice StationWindow::ChoiceShown() const {
    StationChoice c = options_.choice;
    c.dryRun = dryRun_->isChecked();
    c.latest = latest_->isChecked();
    // A name left in the box counts only while File is chosen, and Verify only outside a dry run,
    // which sends no update to verify.
    c.file = fileChoice_->isChecked() ? file_->text().trimmed() : QString();
    c.verify = verify_->isChecked() && !c.dryRun;
    // Undoes the join in BuildSettings: "0403:6001  serial=FT12*" gives two rules, and the doubled
    // blank adds no empty one.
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
    setup->records =
        std::make_shared<StationStoreRecords>(recording_->Log(), kStationCommand, recording_->Origin());
    setup->name = recording_->Station();
    setup->settings.rerunCutOff = rerunHeld_->isChecked() && !choice.dryRun;
    const QString name = choice.latest ? QStringLiteral("the latest listed file") : choice.file;
    if (!choice.dryRun &&
        !Dialogs::ConfirmOkCancel(QStringLiteral("Update every matching device plugged in to ") +
                                  EscapedText(name) + QStringLiteral(" .   DO NOT POWER OFF while update!")))
        return false;
    auto station = std::make_unique<Station>(std::move(*setup), [this](const StationJob& job) {
        if (metrics_) metrics_->Started(job);
        return traffic_.ObserverFor(job.id);
    });
    if (!station->Prepare(&error)) {
        Dialogs::ShowMessage(error);
        return false;
    }
    connect(station.get(), &Station::Result, this, &StationWindow::OnResult);
    connect(station.get(), &Station::AttemptRecorded, this,
            [this](const ResultRecord& record) { shift_.AddTriedAgain(record); });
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

int StationWindow::InProgress() const {
    return station_ ? static_cast<int>(station_->Core().Running().size()) : 0;
}

bool StationWindow::UnlockSettings() {
    if (!station_ || stopping_) return false;
    const int running = InProgress();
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

// A running station is told to stop, and the window closes from OnStopped; one already stopping
// needs just the flag; without a station the window closes at once. closeEvent comes here only
// when there is a station, so the two do not call each other in a circle.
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
    // The size someone gave the window; a kiosk's full screen is none (the window would open full
    // screen outside the kiosk too).
    if (!options_.kiosk && !isFullScreen())
        QSettings().setValue(QStringLiteral("window/geometry"), saveGeometry());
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
    const int running = InProgress();
    if (running > 0 &&
        !Dialogs::ConfirmOkCancel(
            QStringLiteral("%1 device(s) are in progress: stop them and close the station?").arg(running)))
        return;
    CloseWithoutAsking();
}

// With the window as the timer's context, the deferred part does not run if the window is
// destroyed first.
void StationWindow::OnStopped() {
    // The station is let go once this signal has returned: it is still on the stack.
    QTimer::singleShot(0, this, [this] {
        station_.reset();
        stopping_ = false;
        // station_ is already null, so Refresh below skips the part that would stop the timer; it
        // has to be stopped here.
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
    if (metrics_) metrics_->Given(result);
    board_.Finished(result);
    shift_.Add(result.record); // the line as the records keep it, written before it came here
    ShowRecordsState();
    if (VerdictOf(result.report.result) == Verdict::Failed ||
        result.report.result == DeviceResult::NotRecorded)
        std::fprintf(stderr, "%s\n", qPrintable(StationLine(result))); // a failure is said where logs go too
    RebuildGrid();
    emit ResultShown(result);
}

void StationWindow::OnNotice(const QString& text) {
    notices_.append(text);
    statusLine_->setText(text);
    statusLabel_.clear();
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
    statusLabelPlace_ = usbPort;
    statusLabel_ = label;
    station_->BindLabel(label, usbPort);
    Refresh();
}

// Keeps the choice by USB port and not by position, so it survives tiles being added or renamed.
// The port is read before clear() drops it, and one that is gone falls back to the first entry.
// Tiles without a USB port are left out, having no port to bind a label to.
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
        // A label taken by its device is no longer news: the status line forgets it.
        if (!statusLabel_.isEmpty() && labels.value(statusLabelPlace_) != statusLabel_) {
            statusLabel_.clear();
            statusLine_->setText(QString());
        }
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
    if (tiles_.size() != board_.Count()) {
        for (TileWidget* t : tiles_)
            t->deleteLater();
        tiles_.clear();
        for (int i = 0; i < board_.Count(); ++i) {
            auto* tile = new TileWidget(grid_);
            connect(tile, &TileWidget::Activated, this,
                    [this, i] { GuardedHandler([this, i] { ShowDetails(i); }); });
            // Queued: the question is modal, and the tiles may be rebuilt (this one deleted) while it
            // is open; the tile's own handler must be over by then.
            connect(
                tile, &TileWidget::NameRequested, this,
                [this, i] { GuardedHandler([this, i] { NameSlot(i); }); }, Qt::QueuedConnection);
            tiles_.append(tile);
        }
        columns_ = 0;
        LayOutTiles();
        UpdateLabelTargets();
    }
    emptyBoard_->setVisible(board_.Count() == 0);
    emptyBoard_->setText(
        Running()
            ? QStringLiteral("No tiles yet: plug in a device the Devices rules take, and its place gets a "
                             "tile as its run begins.")
            : QStringLiteral("No tiles yet: press Start, then plug in a device (its place gets a tile), "
                             "or name the hub's USB ports as slots with --slots FILE to see their tiles "
                             "at once."));
    const double now = station_ ? station_->NowMs() : 0;
    for (int i = 0; i < board_.Count(); ++i)
        tiles_[i]->Show(board_.Tile(i).CurrentView(now));
}

int StationWindow::BestColumns(int count, QSize area) {
    // The columns that give the largest tiles, tiles being read best about half again as wide as high.
    constexpr double kWideToHigh = 1.5;
    int best = 1;
    double bestSize = 0;
    for (int columns = 1; columns <= std::max(1, count); ++columns) {
        const int rows = (count + columns - 1) / columns;
        const double size =
            std::min(area.width() / double(columns) / kWideToHigh, area.height() / double(std::max(1, rows)));
        if (size > bestSize) {
            bestSize = size;
            best = columns;
        }
    }
    return best;
}

void StationWindow::LayOutTiles() {
    const int columns = BestColumns(static_cast<int>(tiles_.size()), grid_->size());
    if (columns == columns_) return;
    columns_ = columns;
    while (gridLayout_->count() > 0)
        delete gridLayout_->takeAt(0);
    for (int i = 0; i < tiles_.size(); ++i)
        gridLayout_->addWidget(tiles_[i], i / columns, i % columns);
    if (tiles_.isEmpty()) gridLayout_->addWidget(emptyBoard_, 0, 0);
}

bool StationWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_ && event->type() == QEvent::Resize) LayOutTiles();
    return QMainWindow::eventFilter(watched, event);
}

void StationWindow::UpdateTally() {
    const ShiftResults::Tally t = shift_.CurrentTally();
    const int inProgress = InProgress();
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
    if (t.notRecorded > 0) text += QStringLiteral("   not recorded %1").arg(t.notRecorded);
    tally_->setText(text);
    UpdateYield();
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
    ShowDevicesRules();
    UpdateLabelTargets();
    RebuildGrid();
    return true;
}

// Also works after the station has stopped, since board_ and traffic_ belong to the window; the
// host is then passed as an empty string.
DetailsDialog* StationWindow::ShowDetails(int index) {
    if (index < 0 || index >= board_.Count()) return nullptr;
    const SlotTile& tile = board_.Tile(index);
    QList<DetailsDialog::Attempt> traffic;
    for (int id : tile.Jobs())
        traffic.append({id, traffic_.LinesOf(id)});
    // One details window at a time: the earlier one is closed before the next is made.
    if (details_) details_->close();
    details_ = new DetailsDialog(tile, traffic, station_ ? station_->Host() : QString(), this);
    // The dialog deletes itself when closed; the null tests of details_ here and in closeEvent
    // count on the pointer being cleared with it.
    details_->setAttribute(Qt::WA_DeleteOnClose);
    details_->show();
    return details_;
}
