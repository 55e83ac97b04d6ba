/*
 * Sums the shift's result records in two maps: a Unit per device, from which the yields are read,
 * and an Hour per local clock hour, from which the bars are read. Count() feeds both: Decides()
 * drops records that say nothing about a unit, Passes() gives the verdict, and HourOf() and
 * UnitOf() give the keys. Records may arrive in any order, since the start time and then the uid
 * pick a unit's first attempt. Clear() has to empty both maps, or bars and yields would speak of
 * different shifts.
 */
#include "stationwindow/ShiftYield.h"

#include <QStringList>

#include <cmath>

#include "sessions/DeviceReport.h"

namespace {

// A verification's outcome as the records name it, when the device answered again after its update.
const QString kCameBack = QStringLiteral("back");

// Rounds on tenths of a per cent: 2 of 3 gives 666.67, rounded to 667, so 66.7. Without units
// there is no value, not 0.
std::optional<double> Percent(int part, int whole) {
    if (whole <= 0) return std::nullopt;
    return std::round(part * 1000.0 / whole) / 10.0;
}

} // namespace

// The prefixes keep the three kinds of key apart in one map: a label 4711 and a serial 4711 stay
// two units.
QString ShiftYield::UnitOf(const ResultRecord& r) {
    if (!r.label.isEmpty()) return QStringLiteral("label:") + r.label;
    if (!r.usbSerial.isEmpty()) return QStringLiteral("serial:") + r.usbSerial;
    return QStringLiteral("row:") + r.uid;
}

bool ShiftYield::Decides(const ResultRecord& r) {
    // A simulated device's row is a trial of the station, not a unit of the line.
    return r.command != u"dir" && !r.simulated && DecidesYield(r.result);
}

bool ShiftYield::Passes(const ResultRecord& r) {
    return Decides(r) && VerdictOf(r.result) == Verdict::Passed &&
           (r.verify.isEmpty() || r.verify == kCameBack);
}

QString ShiftYield::Definitions() {
    return QStringLiteral(
               "First-pass yield: of the units this shift decided, the share that passed at their first "
               "decisive attempt; final: the share that passed at any.\n"
               "A unit is the record's label, else its USB serial number; a record with neither is a unit "
               "of its own.\n"
               "Decisive attempts sent the update command or failed trying (%1); already-updated, held, "
               "listed, interrupted, cut-off and not-recorded decide nothing, nor do simulated devices.\n"
               "Only accepted passes (verified: accepted and back).\n"
               "The bars: this station's decisive attempts per hour they started (the last %2 hours of the "
               "shift), passed and failed.")
        .arg(YieldDecidingResults().join(QStringLiteral(", ")))
        .arg(kHoursShown);
}

QDateTime ShiftYield::HourOf(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    return QDateTime(local.date(), QTime(local.time().hour(), 0));
}

void ShiftYield::Clear() {
    units_.clear();
    hours_.clear();
}

// A unit that fails at 09:10 and passes at 10:05 adds a failure to the 09:00 hour and a pass to
// the 10:00 hour, yet stays one unit, with firstPassed false and everPassed true.
void ShiftYield::Count(const ResultRecord& r) {
    if (!Decides(r)) return;
    const bool passed = Passes(r);
    const QDateTime hour = HourOf(r.started);
    Hour& h = hours_[hour];
    h.start = hour;
    ++(passed ? h.passed : h.failed);

    const QString key = UnitOf(r);
    auto it = units_.find(key);
    if (it == units_.end()) {
        units_.insert(key, {r.started, r.uid, passed, passed});
        return;
    }
    Unit& u = *it;
    // Records may come late (a slot that finished after another): the earliest attempt decides.
    if (r.started < u.firstStarted || (r.started == u.firstStarted && r.uid < u.firstUid)) {
        u.firstStarted = r.started;
        u.firstUid = r.uid;
        u.firstPassed = passed;
    }
    u.everPassed = u.everPassed || passed;
}

int ShiftYield::FirstPass() const {
    int n = 0;
    for (const Unit& u : units_)
        n += u.firstPassed ? 1 : 0;
    return n;
}

int ShiftYield::FinalPass() const {
    int n = 0;
    for (const Unit& u : units_)
        n += u.everPassed ? 1 : 0;
    return n;
}

std::optional<double> ShiftYield::FirstPassYield() const {
    return Percent(FirstPass(), Units());
}

std::optional<double> ShiftYield::FinalYield() const {
    return Percent(FinalPass(), Units());
}

// From 08:20 to 21:10 the walk goes back from 21:00 and ends after twelve hours, at 10:00; 08:00
// and 09:00 are left out.
QList<ShiftYield::Hour> ShiftYield::Hours(const QDateTime& from, const QDateTime& to) const {
    QDateTime last = HourOf(to);
    // A record from a clock set ahead still shows.
    if (!hours_.isEmpty() && hours_.lastKey() > last) last = hours_.lastKey();
    QDateTime first = HourOf(from);
    // A start later than the end still gives one hour.
    if (first > last) first = last;
    QList<Hour> shown;
    for (QDateTime h = last; h >= first && shown.size() < kHoursShown; h = h.addSecs(-3600))
        shown.prepend(hours_.value(h, Hour{h, 0, 0}));
    return shown;
}
