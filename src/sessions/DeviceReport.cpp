#include "sessions/DeviceReport.h"

namespace {

// Every result, its name, its verdict and whether it decides a unit's yield: the one table that says
// what a result means. An attempt decides the yield when it sent the update command or failed trying;
// one that only listed, found the unit updated before, held it or was stopped decides nothing.
struct ResultMeaning {
    DeviceResult result;
    QStringView name;
    Verdict verdict;
    bool decidesYield;
};

constexpr ResultMeaning kMeanings[] = {
    {DeviceResult::Listed, u"listed", Verdict::Passed, false},
    {DeviceResult::Accepted, u"accepted", Verdict::Passed, true},
    {DeviceResult::Refused, u"refused", Verdict::Failed, true},
    {DeviceResult::NotListed, u"not-listed", Verdict::Failed, true},
    {DeviceResult::NoCard, u"no-card", Verdict::Failed, true},
    {DeviceResult::CardBusy, u"card-busy", Verdict::Failed, true},
    {DeviceResult::NoAnswer, u"no-answer", Verdict::Failed, true},
    {DeviceResult::Lost, u"lost", Verdict::Failed, true},
    {DeviceResult::CannotOpen, u"cannot-open", Verdict::Failed, true},
    {DeviceResult::Interrupted, u"interrupted", Verdict::Stopped, false},
    {DeviceResult::AlreadyUpdated, u"already-updated", Verdict::DecidedNothing, false},
    // Accepted the update, then did not answer again: the update is not known to have worked.
    {DeviceResult::NotBack, u"not-back", Verdict::Failed, true},
    // Nothing was sent, and the device waits for the operator: not done, so no pass.
    {DeviceResult::Held, u"held", Verdict::Failed, false},
    // Its attempt could not be recorded, so its update command was never sent: the device is as it
    // came, and nothing is known of it that the records do not hold.
    {DeviceResult::NotRecorded, u"not-recorded", Verdict::DecidedNothing, false},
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

bool DecidesYield(QStringView resultName) {
    for (const ResultMeaning& m : kMeanings)
        if (m.name == resultName) return m.decidesYield;
    return false; // cut-off, or a name this program does not know
}

QStringList YieldDecidingResults() {
    QStringList names;
    for (const ResultMeaning& m : kMeanings)
        if (m.decidesYield) names.append(m.name.toString());
    return names;
}

QStringList YieldPassingResults() {
    QStringList names;
    for (const ResultMeaning& m : kMeanings)
        if (m.decidesYield && m.verdict == Verdict::Passed) names.append(m.name.toString());
    return names;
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

void VerdictTally::Count(DeviceResult result) {
    if (result == DeviceResult::NotRecorded)
        ++notRecorded;
    else
        Count(VerdictOf(result));
}

void VerdictTally::Count(QStringView resultName) {
    if (resultName == ResultName(DeviceResult::NotRecorded))
        ++notRecorded;
    else
        Count(VerdictOf(resultName));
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
    // Tested before the result because NoAnswer can arise on either side of the update command:
    // silence during the listing may be retried, silence after the command may not.
    if (report.updateSent) return false;
    return report.result == DeviceResult::CannotOpen || report.result == DeviceResult::NoAnswer ||
           report.result == DeviceResult::CardBusy;
}
