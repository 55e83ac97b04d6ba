#include "stationwindow/ShiftChart.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QStackedBarSeries>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace {

// The colours the tiles and the last results show a pass and a failure in.
const QColor kPassed(0x2e, 0x7d, 0x32);
const QColor kFailed(0xc6, 0x28, 0x28);

QList<int> Values(const QBarSet* set) {
    QList<int> values;
    for (int i = 0; i < set->count(); ++i)
        values.append(static_cast<int>(set->at(i)));
    return values;
}

} // namespace

ShiftChart::ShiftChart(QWidget* parent) : QWidget(parent) {
    passed_ = new QBarSet(QStringLiteral("passed"));
    passed_->setColor(kPassed);
    passed_->setBorderColor(kPassed);
    failed_ = new QBarSet(QStringLiteral("failed"));
    failed_->setColor(kFailed);
    failed_->setBorderColor(kFailed);
    auto* series = series_ = new QStackedBarSeries;
    series->append(passed_);
    series->append(failed_);

    auto* chart = new QChart;
    chart->addSeries(series);
    chart->setAnimationOptions(QChart::NoAnimation);
    // Over the bars: the chart's scene answers a tooltip there, not the widgets around it.
    chart->setToolTip(Qt::convertFromPlainText(ShiftYield::Definitions(), Qt::WhiteSpaceNormal));
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->legend()->setAlignment(Qt::AlignTop); // one short line: the chart keeps its width
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    chart->legend()->setFont(small);
    hoursAxis_ = new QBarCategoryAxis;
    hoursAxis_->setLabelsFont(small);
    hoursAxis_->setGridLineVisible(false);
    countAxis_ = new QValueAxis;
    countAxis_->setLabelFormat(QStringLiteral("%d"));
    countAxis_->setLabelsFont(small);
    chart->addAxis(hoursAxis_, Qt::AlignBottom);
    chart->addAxis(countAxis_, Qt::AlignLeft);
    series->attachAxis(hoursAxis_);
    series->attachAxis(countAxis_);

    auto* view = new QChartView(chart, this);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background: transparent"));
    view->setMinimumSize(160, 90);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    setAccessibleName(QStringLiteral("Passes and failures per hour"));
    Show({});
}

void ShiftChart::Show(const QList<ShiftYield::Hour>& hours) {
    if (hours == shown_ && passed_->count() == hours.size()) return;
    shown_ = hours;
    QStringList names;
    QList<qreal> passed, failed;
    int highest = 0;
    for (const ShiftYield::Hour& h : hours) {
        QString name = h.start.toString(QStringLiteral("HH"));
        while (names.contains(name)) // the hour a clock is set back repeats
            name += u'\'';
        names.append(name);
        passed.append(h.passed);
        failed.append(h.failed);
        highest = std::max(highest, h.passed + h.failed);
    }
    passed_->remove(0, passed_->count());
    failed_->remove(0, failed_->count());
    passed_->append(passed);
    failed_->append(failed);
    hoursAxis_->setCategories(names);
    // A bar as narrow in the first hour of a shift as in its sixth, not one block across the chart.
    series_->setBarWidth(0.8 * std::min(1.0, hours.size() / 6.0));
    // Whole numbers on a scale of a few steps: devices are counted, not measured.
    const int top = std::max(4, (highest + 3) / 4 * 4);
    countAxis_->setRange(0, top);
    countAxis_->setTickCount(5);
}

QStringList ShiftChart::HourNames() const {
    return hoursAxis_->categories();
}

QList<int> ShiftChart::PassedBars() const {
    return Values(passed_);
}

QList<int> ShiftChart::FailedBars() const {
    return Values(failed_);
}
