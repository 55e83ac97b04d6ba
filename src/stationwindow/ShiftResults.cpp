#include "stationwindow/ShiftResults.h"

#include "results/HistoryForms.h"

ShiftResults::ShiftResults(int kept, QObject* parent)
    : QObject(parent), kept_(kept), since_(QDateTime::currentDateTime()) {}

void ShiftResults::Begin(const QDateTime& since) {
    since_ = since;
    tally_ = {};
    yield_.Clear();
    last_.clear();
    emit Changed();
}

void ShiftResults::Count(const ResultRecord& r) {
    // An attempt found cut off is no verdict on the device (its held line, if it comes, is one).
    const Verdict verdict = VerdictOf(r.result);
    tally_.Count(QStringView(r.result));
    yield_.Count(r);
    last_.prepend({r.ended.isValid() ? r.ended : r.started, RecordLine(r), verdict == Verdict::Failed});
    while (last_.size() > kept_)
        last_.removeLast();
}

void ShiftResults::Add(const ResultRecord& record) {
    Count(record);
    emit Changed();
}

void ShiftResults::AddTriedAgain(const ResultRecord& record) {
    yield_.Count(record);
    emit Changed();
}

void ShiftResults::Load(const QList<ResultRecord>& records) {
    for (const ResultRecord& r : records) {
        if (r.triedAgain)
            yield_.Count(r); // a later attempt's row gives that device's verdict; this one is the unit's
        else
            Count(r);
    }
    emit Changed();
}
