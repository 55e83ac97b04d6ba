#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "station/StationCore.h"

// The results the window counts and lists: the tally of this shift and the last results, newest
// first. Fed with the station's own results here; a store of every run can feed the same model.
class ShiftResults : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QDateTime at;
        QString line; // the station's line for the device
        bool failed = false;
        qint64 sequence = 0;
    };
    struct Tally {
        int passed = 0;
        int failed = 0;
        int alreadyUpdated = 0;
        int stopped = 0;
    };

    // Keeps the last `kept` entries.
    explicit ShiftResults(int kept = 200, QObject* parent = nullptr);

    // One device's verdict, as the station gave it.
    void Add(const StationResult& result, const QDateTime& at = QDateTime::currentDateTime());

    Tally CurrentTally() const { return tally_; }
    const QList<Entry>& Last() const { return last_; }
    QDateTime Since() const { return since_; }

signals:
    void Changed();

private:
    int kept_;
    QDateTime since_;
    Tally tally_;
    QList<Entry> last_;
};
