#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "metrics/MetricsAddress.h"
#include "results/RunRecording.h"
#include "station/Station.h"
#include "stationwindow/JobTraffic.h"
#include "stationwindow/ShiftResults.h"
#include "stationwindow/StationOptions.h"
#include "stationwindow/TileBoard.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TileWidget;
class DetailsDialog;
class MetricsServer;
class StationMetrics;
class ElidedLabel;
class ShiftChart;

// The station window: the run's settings at the top (locked while the station runs), the label box a
// barcode scanner types into, one tile per slot, and this shift's tally with the last results below,
// its yield and its passes and failures per hour beside them.
// It shows what the station hands on and decides nothing of its own.
class StationWindow : public QMainWindow {
    Q_OBJECT

public:
    StationWindow(const StationWindowOptions& options, QList<SlotName> slotNames, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Starts the station with the settings shown, after the confirmation an update asks for; false
    // (said in a box) when the settings are wrong, the start is not confirmed or the ports cannot be
    // watched.
    bool StartStation();
    // Asks, then stops the station and unlocks the settings once every device has stopped.
    bool UnlockSettings();
    // Stops the station and closes the window, asking nothing (a signal asked for it).
    void CloseWithoutAsking();
    // Binds the label box's text (Return in it, as a scanner sends).
    void BindLabel();
    // Asks, then begins a new shift: the tally and the last results start again (the records stay).
    bool NewShift();

    bool Locked() const { return station_ != nullptr; }
    bool Running() const { return station_ != nullptr && !stopping_; }
    const TileBoard& Board() const { return board_; }
    TileWidget* TileAt(int index) const { return tiles_.value(index); }
    QLineEdit* LabelBox() const { return labelBox_; }
    QComboBox* LabelTarget() const { return labelTarget_; }
    ElidedLabel* TallyLabel() const { return tally_; }
    QListWidget* ResultsList() const { return results_; }
    // The shift's first-pass and final yield, and its passes and failures per hour.
    ElidedLabel* YieldLabel() const { return yield_; }
    ShiftChart* YieldChart() const { return chart_; }
    // What is said of the results store while it does not record (empty while it does).
    ElidedLabel* RecordsWarning() const { return recordsWarning_; }
    // The last notice, at the window's foot; a label's notice goes once the label is taken.
    ElidedLabel* StatusLine() const { return statusLine_; }
    // Which devices the station takes and how they become tiles, under the Devices box.
    ElidedLabel* DevicesRules() const { return devicesRules_; }
    // What an empty board says (how to get tiles).
    ElidedLabel* EmptyBoard() const { return emptyBoard_; }
    ElidedLabel* LabelsWaiting() const { return labelsWaiting_; }
    QLineEdit* DevicesBox() const { return match_; }
    // The devices in progress, as the tally counts them and the questions before a stop say.
    int InProgress() const;
    QCheckBox* RerunHeldChoice() const { return rerunHeld_; }
    QPushButton* StartButton() const { return start_; }
    QPushButton* UnlockButton() const { return unlock_; }
    QLineEdit* FileBox() const { return file_; }
    QRadioButton* LatestChoice() const { return latest_; }
    ShiftResults& Results() { return shift_; }
    // Asks for a name for tile `index`'s slot (its USB port) and remembers it for the next start;
    // false when cancelled or refused (said in a box).
    bool NameSlot(int index);
    // The details of tile `index`, as a click on it shows them.
    DetailsDialog* ShowDetails(int index);
    QStringList Notices() const { return notices_; }
    // Serves the station's metrics at `address` from now on, across starts and stops of the station;
    // false, with the reason, when it cannot listen there.
    bool ServeMetrics(const MetricsAddress& address, QString* error);
    // How many columns of `count` tiles in `area` make the tiles largest.
    static int BestColumns(int count, QSize area);

signals:
    // The station stopped (every device ended) after Unlock or a close.
    void StationStopped();
    // A device's verdict, after the window has shown it.
    void ResultShown(const StationResult& result);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildSettings(QWidget* top, const StationWindowOptions& options);
    void SetSettingsLocked(bool locked);
    StationChoice ChoiceShown() const;
    void Refresh();
    void RebuildGrid();
    void LayOutTiles();
    void OnResult(const StationResult& result);
    void OnNotice(const QString& text);
    void OnStopped();
    void UpdateTally();
    QWidget* BuildYieldPanel(QWidget* parent);
    void UpdateYield();
    void UpdateLabelTargets();
    void OpenRecords();
    void LoadShift();
    void ShowRecordsState();
    void ShowDevicesRules();
    // Opens at a remembered size that fits the screen, else filling the screen it is on.
    void PlaceOnScreen();

    StationWindowOptions options_;
    QList<SlotName> slotNames_;
    TileBoard board_;
    JobTraffic traffic_;
    ShiftResults shift_;
    std::unique_ptr<RunRecording> recording_; // every line written before it is shown; the shift read back
    std::unique_ptr<StationMetrics> metrics_; // none: not served
    std::unique_ptr<MetricsServer> metricsServer_;
    std::unique_ptr<Station> station_;
    bool stopping_ = false;
    bool closeWhenStopped_ = false;
    QTimer tick_;  // the running tiles' times, while devices run
    QTimer hours_; // the chart's hours go on while nothing happens
    QStringList notices_;

    // Settings.
    QRadioButton* latest_;
    QRadioButton* fileChoice_;
    QRadioButton* dryRun_;
    QLineEdit* file_;
    QCheckBox* verify_;
    QCheckBox* rerunHeld_;
    QLineEdit* match_;
    QSpinBox* retries_;
    QPushButton* start_;
    QPushButton* unlock_;
    QLabel* lockState_;
    ElidedLabel* devicesRules_;
    QList<QWidget*> settingWidgets_;
    // Labels.
    QLineEdit* labelBox_;
    QComboBox* labelTarget_;
    ElidedLabel* labelsWaiting_;
    ElidedLabel* statusLine_;
    QString statusLabelPlace_, statusLabel_; // the label the status line tells of, while not taken
    // Tiles and results.
    QWidget* grid_;
    QGridLayout* gridLayout_;
    ElidedLabel* emptyBoard_;
    QList<TileWidget*> tiles_;
    int columns_ = 0; // of the tiles as they are laid out
    ElidedLabel* tally_;
    QPushButton* newShift_;
    ElidedLabel* recordsWarning_;
    QListWidget* results_;
    ElidedLabel* yield_;
    ShiftChart* chart_;
    QPointer<DetailsDialog> details_;
};
