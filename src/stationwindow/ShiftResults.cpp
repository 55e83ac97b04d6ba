#include "stationwindow/ShiftResults.h"

#include "results/HistoryForms.h"

ShiftResults::ShiftResults(int kept, QObject* parent)
    : QObject(parent), kept_(kept), since_(QDateTime::currentDateTime()) {}

void ShiftResults::Begin(const QDateTime& since) {
    since_ = since;
    tally_ = {};
    last_.clear();
    emit Changed();
}

void ShiftResults::Count(const ResultRecord& r) {
    const QString& result = r.result;
    const bool passed = result == u"accepted" || result == u"listed";
    // An attempt found cut off is no verdict on the device (its held line, if it comes, is one).
    const bool stopped = result == u"interrupted" || result == QStringView(kCutOffResult);
    if (result == u"already-updated")
        ++tally_.alreadyUpdated;
    else if (stopped)
        ++tally_.stopped;
    else if (passed)
        ++tally_.passed;
    else
        ++tally_.failed; // every failure, a held device
    last_.prepend({r.ended.isValid() ? r.ended : r.started, RecordLine(r),
                   !passed && !stopped && result != u"already-updated"});
    while (last_.size() > kept_)
        last_.removeLast();
}

void ShiftResults::Add(const ResultRecord& record) {
    Count(record);
    emit Changed();
}

void ShiftResults::Load(const QList<ResultRecord>& records) {
    for (const ResultRecord& r : records)
        Count(r);
    emit Changed();
}
