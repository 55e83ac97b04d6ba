#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "results/ResultRecord.h"
#include "sessions/DeviceReport.h"
#include "stationwindow/ShiftYield.h"

// The results the window counts and lists for the shift: its tally, its yield and the last results,
// newest first. It is fed with the records of the station's lines, the same the store keeps: those of the
// shift so far from the store when the window opens, then each one as it is written.
class ShiftResults : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QDateTime at;
        QString line; // the record as one line
        bool failed = false;
    };
    using Tally = VerdictTally;

    // Keeps the last `kept` entries.
    explicit ShiftResults(int kept = 200, QObject* parent = nullptr);

    // Begins a shift at `since`: nothing counted, nothing listed.
    void Begin(const QDateTime& since);
    // One record of the shift (a device's verdict).
    void Add(const ResultRecord& record);
    // An attempt tried again: no verdict of its device (a later line gives it), an attempt of its unit.
    void AddTriedAgain(const ResultRecord& record);
    // The shift's records so far, oldest first.
    void Load(const QList<ResultRecord>& records);

    Tally CurrentTally() const { return tally_; }
    const ShiftYield& Yield() const { return yield_; }
    const QList<Entry>& Last() const { return last_; }
    QDateTime Since() const { return since_; }

signals:
    void Changed();

private:
    void Count(const ResultRecord& record);

    int kept_;
    QDateTime since_;
    Tally tally_;
    ShiftYield yield_;
    QList<Entry> last_;
};
