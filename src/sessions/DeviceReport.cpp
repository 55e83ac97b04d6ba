#include "sessions/DeviceReport.h"

namespace {

// Every result, its name and its verdict: the one table that says what a result means.
struct ResultMeaning {
    DeviceResult result;
    QStringView name;
    Verdict verdict;
};

constexpr ResultMeaning kMeanings[] = {
    {DeviceResult::Listed, u"listed", Verdict::Passed},
    {DeviceResult::Accepted, u"accepted", Verdict::Passed},
    {DeviceResult::Refused, u"refused", Verdict::Failed},
    {DeviceResult::NotListed, u"not-listed", Verdict::Failed},
    {DeviceResult::NoCard, u"no-card", Verdict::Failed},
    {DeviceResult::CardBusy, u"card-busy", Verdict::Failed},
    {DeviceResult::NoAnswer, u"no-answer", Verdict::Failed},
    {DeviceResult::Lost, u"lost", Verdict::Failed},
    {DeviceResult::CannotOpen, u"cannot-open", Verdict::Failed},
    {DeviceResult::Interrupted, u"interrupted", Verdict::Stopped},
    {DeviceResult::AlreadyUpdated, u"already-updated", Verdict::DecidedNothing},
    // Accepted the update, then did not answer again: the update is not known to have worked.
    {DeviceResult::NotBack, u"not-back", Verdict::Failed},
    // Nothing was sent, and the device waits for the operator: not done, so no pass.
    {DeviceResult::Held, u"held", Verdict::Failed},
};

const ResultMeaning* MeaningOf(DeviceResult result) {
    for (const ResultMeaning& m : kMeanings)
        if (m.result == result) return &m;
    return nullptr;
}

} // namespace

QString ResultName(DeviceResult result) {
    const ResultMeaning* meaning = MeaningOf(result);
    return meaning ? meaning->name.toString() : QStringLiteral("unknown");
}

Verdict VerdictOf(DeviceResult result) {
    const ResultMeaning* meaning = MeaningOf(result);
    return meaning ? meaning->verdict : Verdict::Failed;
}

Verdict VerdictOf(QStringView resultName) {
    if (resultName == QStringView(kCutOffResult)) return Verdict::Stopped;
    for (const ResultMeaning& m : kMeanings)
        if (m.name == resultName) return m.verdict;
    return Verdict::Failed;
}

bool TookUpdate(QStringView resultName) {
    return resultName == ResultName(DeviceResult::Accepted) ||
           resultName == ResultName(DeviceResult::NotBack);
}

void VerdictTally::Count(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed:
        ++passed;
        break;
    case Verdict::Failed:
        ++failed;
        break;
    case Verdict::DecidedNothing:
        ++alreadyUpdated;
        break;
    case Verdict::Stopped:
        ++stopped;
        break;
    }
}

DeviceReport ReportOf(const SessionDevice& device) {
    DeviceReport report;
    report.portNo = device.portNo;
    report.path = device.path;
    report.identity = device.identity;
    report.label = device.label;
    return report;
}

bool MayRetry(const DeviceReport& report) {
    if (report.updateSent) return false;
    return report.result == DeviceResult::CannotOpen || report.result == DeviceResult::NoAnswer ||
           report.result == DeviceResult::CardBusy;
}
