#include "stationwindow/ShiftResults.h"

#include "station/StationForms.h"

ShiftResults::ShiftResults(int kept, QObject* parent)
    : QObject(parent), kept_(kept), since_(QDateTime::currentDateTime()) {}

void ShiftResults::Add(const StationResult& r, const QDateTime& at) {
    const DeviceResult result = r.report.result;
    if (result == DeviceResult::AlreadyUpdated)
        ++tally_.alreadyUpdated;
    else if (result == DeviceResult::Interrupted)
        ++tally_.stopped;
    else if (IsSuccess(result))
        ++tally_.passed;
    else
        ++tally_.failed;
    last_.prepend(
        {at, StationLine(r), !IsSuccess(result) && result != DeviceResult::Interrupted, r.sequence});
    while (last_.size() > kept_)
        last_.removeLast();
    emit Changed();
}
