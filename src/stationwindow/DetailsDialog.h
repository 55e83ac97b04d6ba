#pragma once

#include <QDialog>
#include <QList>

#include "sessions/TrafficLine.h"
#include "stationwindow/SlotTile.h"

class TRichEditLog;
class QPlainTextEdit;
class ElidedLabel;

// A device's details: its traffic as the terminal shows it (sent lines blue, received lines red with
// the marker) for each attempt, and its result record. Everything shown as plain text.
class DetailsDialog : public QDialog {
    Q_OBJECT

public:
    struct Attempt {
        int jobId = 0;
        QList<TrafficLine> lines;
    };
    DetailsDialog(const SlotTile& tile, const QList<Attempt>& traffic, const QString& hostName,
                  QWidget* parent = nullptr);

    TRichEditLog* Log() const { return log_; }
    QPlainTextEdit* Record() const { return record_; }

private:
    ElidedLabel* heading_;
    TRichEditLog* log_;
    QPlainTextEdit* record_;
};
