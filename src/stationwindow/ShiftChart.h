#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include "stationwindow/ShiftYield.h"

class QBarCategoryAxis;
class QBarSet;
class QStackedBarSeries;
class QValueAxis;

// A small chart of the shift's passes and failures per hour: a bar per hour, the passes in green
// beneath the failures in red. Only this unit knows it is drawn with Qt Charts.
class ShiftChart : public QWidget {
    Q_OBJECT

public:
    explicit ShiftChart(QWidget* parent = nullptr);

    // Shows these hours (oldest first); the same hours again change nothing.
    void Show(const QList<ShiftYield::Hour>& hours);

    // What the bars show, read from the chart: each bar's hour ("14" for 14:00 to 15:00), its passes
    // and its failures.
    QStringList HourNames() const;
    QList<int> PassedBars() const;
    QList<int> FailedBars() const;

private:
    QList<ShiftYield::Hour> shown_;
    QStackedBarSeries* series_;
    QBarSet* passed_;
    QBarSet* failed_;
    QBarCategoryAxis* hoursAxis_;
    QValueAxis* countAxis_;
};
