/*
 * Keeps the state of one place on the station and turns it into the texts and colours its tile
 * shows. Plugged(), AwaitingLabel(), Running(), Finished() and Pulled() move state_ and fill the
 * fields about the current device; CurrentView() only reads them, so it can be called as often as
 * the tile is redrawn. NewDevice() is the one reset between two devices, and the callers decide
 * when a device counts as new. present_ is kept apart from state_, because a device may be away
 * during its verification and a finished tile may outlast its device.
 */
#include "stationwindow/SlotTile.h"

#include "sessions/ReportForms.h"

SlotTile::SlotTile(QString name, QString usbPort) : name_(std::move(name)), usbPort_(std::move(usbPort)) {}

// The words also go into previous_, so a changed word shows there too. The switch has no default:
// a state added without a case here gets an empty text.
QString SlotTile::Words(State state) {
    switch (state) {
    case State::Waiting:
        return QStringLiteral("WAITING");
    case State::Updating:
        return QStringLiteral("UPDATING");
    case State::Retrying:
        return QStringLiteral("TRYING AGAIN");
    case State::Verifying:
        return QStringLiteral("VERIFYING");
    case State::Pass:
        return QStringLiteral("PASS");
    case State::Fail:
        return QStringLiteral("FAIL");
    case State::AlreadyUpdated:
        return QStringLiteral("ALREADY UPDATED");
    case State::NotBack:
        return QStringLiteral("NOT BACK");
    case State::Lost:
        return QStringLiteral("LOST");
    case State::Stopped:
        return QStringLiteral("STOPPED");
    case State::Held:
        return QStringLiteral("HELD");
    case State::NotRecorded:
        return QStringLiteral("NOT RECORDED");
    case State::ScanLabel:
        return QStringLiteral("SCAN LABEL");
    }
    return {};
}

// CurrentView() writes in white on all of these but the light grey of Waiting, so a new colour has
// to be dark enough for white text.
QColor SlotTile::Background(State state) {
    switch (state) {
    case State::Waiting:
        return QColor(0xe0, 0xe0, 0xe0);
    case State::Updating:
        return QColor(0x15, 0x65, 0xc0);
    case State::Retrying:
        return QColor(0xef, 0x6c, 0x00);
    case State::Verifying:
        return QColor(0x4a, 0x14, 0x8c);
    case State::Pass:
        return QColor(0x2e, 0x7d, 0x32);
    case State::Fail:
    case State::NotRecorded: // nothing was sent, and the operator must see it from across the room
        return QColor(0xc6, 0x28, 0x28);
    case State::AlreadyUpdated:
        return QColor(0x00, 0x69, 0x5c);
    case State::NotBack:
        return QColor(0x88, 0x0e, 0x4f);
    case State::Lost:
        return QColor(0x5d, 0x40, 0x37);
    case State::Stopped:
        return QColor(0x75, 0x75, 0x75);
    case State::Held:
        return QColor(0x9e, 0x4a, 0x00);
    case State::ScanLabel:
        return QColor(0x00, 0x83, 0x8f);
    }
    return {};
}

// Forgets what belonged to the last device; the name, the USB port, the waiting label and present_
// belong to the place and stay. The "before:" text is made first, from the state and versions
// cleared below it. After Pulled() has put the tile back to Waiting this branch is skipped, so its
// "last:" text survives.
void SlotTile::NewDevice(const PortFacts& facts) {
    if (result_ && state_ != State::Waiting)
        previous_ = QStringLiteral("before: %1 %2")
                        .arg(Words(state_), versionAfter_.isEmpty() ? versionBefore_ : versionAfter_)
                        .trimmed();
    state_ = State::Waiting;
    facts_ = facts;
    path_ = facts.path;
    step_.clear();
    reason_.clear();
    label_.clear();
    attempt_ = attempts_ = 1;
    elapsedMs_ = -1;
    versionBefore_.clear();
    versionAfter_.clear();
    jobs_.clear();
    result_.reset();
    unit_.reset();
}

// A run or verification under way is not disturbed. Called again while the tile already waits for
// the scan, it resets nothing, so the device's fields stay as they are.
void SlotTile::AwaitingLabel(const PortFacts& facts) {
    if (state_ == State::Updating || state_ == State::Retrying || state_ == State::Verifying) return;
    if (state_ != State::ScanLabel) NewDevice(facts);
    present_ = true;
    state_ = State::ScanLabel;
}

void SlotTile::Plugged(const PortFacts& facts) {
    const bool busy = state_ == State::Updating || state_ == State::Retrying || state_ == State::Verifying;
    // A failed device stays failed until it is pulled; a device being run or verified keeps its tile
    // (it may come back on its own after an update).
    const bool keep =
        busy || ((state_ == State::Fail || state_ == State::NotBack || state_ == State::Held) && present_);
    present_ = true;
    if (keep) {
        // The device may have come back under another path, so the tile follows it there while its
        // verdict, versions and label stay.
        path_ = facts.path;
        return;
    }
    NewDevice(facts);
}

void SlotTile::Pulled() {
    present_ = false;
    // Finished states go back to Waiting here. Lost is left to the default and stays on the tile
    // until the next device, whose NewDevice() then notes it as "before: LOST".
    switch (state_) {
    case State::Pass:
    case State::Fail:
    case State::AlreadyUpdated:
    case State::NotBack:
    case State::Stopped:
    case State::Held:
    case State::NotRecorded:
    case State::ScanLabel:
        // Has to come before state_ becomes Waiting, or the text would read "last: WAITING". With
        // a serial number 123 a passed device leaves "last: PASS 123".
        previous_ = QStringLiteral("last: %1").arg(Words(state_));
        if (!facts_.usb.serialNumber.isEmpty()) previous_ += u' ' + facts_.usb.serialNumber;
        state_ = State::Waiting;
        jobs_.clear();
        result_.reset();
        label_.clear();
        break;
    default: // a run or verification in progress ends with its own verdict (lost, not back)
        break;
    }
}

// Can be called again and again during a run: the guard below lets only the first call, coming
// from a state that is not busy, reset the tile and set the start time. Retries and the
// verification therefore count on from the first attempt's start.
void SlotTile::Running(const StationCore::Active& a, const QString& step, double nowMs, int attempts) {
    if (state_ != State::Updating && state_ != State::Retrying && state_ != State::Verifying) {
        // A run on a tile that shows a finished device is a new unit's (scanned on the same pins).
        if (!present_ || path_ != a.facts.path || result_) NewDevice(a.facts);
        sinceMs_ = a.sinceMs;
    }
    unit_ = a.identity;
    // A run proves that the device is there; a verification does not, as the device may still be
    // away after its update, so it leaves present_ as it was.
    present_ = present_ || a.kind == StationJob::Run;
    facts_ = a.facts;
    path_ = a.facts.path;
    // Repeated calls for one job list it once, and an id of 0 is not listed.
    if (a.id != 0 && !jobs_.contains(a.id)) jobs_.append(a.id);
    attempt_ = a.attempt;
    attempts_ = attempts;
    if (!a.label.isEmpty()) label_ = a.label;
    step_ = step;
    // Waiting to retry is asked first, so it wins whatever the kind of the job.
    state_ = a.waitingToRetry            ? State::Retrying
             : a.kind == StationJob::Run ? State::Updating
                                         : State::Verifying;
    (void)nowMs;
}

// Takes over the station's verdict and replaces the step by a reason.
void SlotTile::Finished(const StationResult& r) {
    // A path already known is kept, since Plugged() may have moved it to where the device came
    // back.
    if (path_.isEmpty()) path_ = r.facts.path;
    facts_ = r.facts;
    result_ = r;
    unit_ = r.identity;
    const DeviceReport& report = r.report;
    attempt_ = report.attempt;
    if (!report.label.isEmpty()) label_ = report.label;
    // -1 means no time to show: for an already updated device nothing was sent.
    elapsedMs_ = report.result == DeviceResult::AlreadyUpdated ? -1 : report.elapsedMs;
    versionBefore_ = r.versionBefore.isEmpty() ? report.version : r.versionBefore;
    versionAfter_ = r.versionAfter;
    step_.clear();
    reason_.clear();
    switch (report.result) {
    case DeviceResult::AlreadyUpdated:
        state_ = State::AlreadyUpdated;
        reason_ = QStringLiteral("nothing was sent");
        break;
    case DeviceResult::NotBack:
        state_ = State::NotBack;
        reason_ = report.message;
        break;
    case DeviceResult::Lost:
        state_ = State::Lost;
        reason_ = QStringLiteral("pulled during its run");
        // The result itself says that the device is gone, so the tile does not wait for Pulled()
        // to say so.
        present_ = false;
        break;
    case DeviceResult::Interrupted:
        state_ = State::Stopped;
        reason_ = report.message;
        break;
    case DeviceResult::Held:
        // Said in the window's words: the line's advice names the command line's option.
        state_ = State::Held;
        reason_ = QStringLiteral("its last update was cut off, nothing was sent: check the device, then "
                                 "run it with \"Run held devices\"");
        break;
    case DeviceResult::NotRecorded:
        state_ = State::NotRecorded;
        reason_ = report.message;
        break;
    default:
        // What has no case of its own is split by its verdict. A failure joins the result's name
        // and the message, as in "refused: ..."; a pass that was not checked afterwards says so.
        if (VerdictOf(report.result) == Verdict::Passed) {
            state_ = State::Pass;
            reason_ = ResultName(report.result);
            if (r.verify == StationResult::NotChecked) reason_ += QStringLiteral(", not verified");
        } else {
            state_ = State::Fail;
            reason_ = ResultName(report.result);
            if (!report.message.isEmpty()) reason_ += QStringLiteral(": ") + report.message;
        }
    }
}

// nowMs has to come from the same clock as the sinceMs given to Running(), as the running time is
// their difference.
SlotTile::View SlotTile::CurrentView(double nowMs) const {
    View v;
    v.title = name_;
    v.words = Words(state_);
    v.background = Background(state_);
    v.foreground = state_ == State::Waiting ? QColor(0x21, 0x21, 0x21) : QColor(Qt::white);
    // Stays empty when a single attempt is allowed; otherwise it reads like "attempt 2 of 3".
    const QString of =
        attempts_ > 1 ? QStringLiteral("attempt %1 of %2").arg(attempt_).arg(attempts_) : QString();
    switch (state_) {
    case State::Waiting:
        v.detail = present_ ? QStringLiteral("plugged in") : QStringLiteral("plug in a device");
        // The last device's outcome is shown only while the place is empty, so it cannot be taken
        // for that of a device just plugged in.
        if (!previous_.isEmpty() && !present_) v.detail += QStringLiteral("  (") + previous_ + u')';
        break;
    case State::Updating:
    case State::Verifying:
        v.detail = step_;
        if (!of.isEmpty()) v.detail = of + QStringLiteral(" - ") + v.detail;
        break;
    case State::Retrying:
        v.detail = QStringLiteral("next: ") + of;
        break;
    case State::ScanLabel:
        v.detail = QStringLiteral("scan its label: nothing is sent to it until then");
        break;
    case State::Fail:
    case State::NotBack:
    case State::Held:
    case State::NotRecorded:
        v.detail = reason_ + (present_ ? QStringLiteral(" - pull this device") : QString());
        if (attempt_ > 1) v.detail += QStringLiteral(" (attempt %1)").arg(attempt_);
        break;
    default:
        v.detail = reason_;
        if (attempt_ > 1) v.detail += QStringLiteral(" (attempt %1)").arg(attempt_);
    }
    if (state_ != State::Waiting || present_) {
        const QString who = !facts_.usb.serialNumber.isEmpty()
                                ? QStringLiteral("serial ") + facts_.usb.serialNumber
                                : facts_.path;
        v.device = who;
        // The rule the station knows the device by: a place names no unit.
        const bool place = unit_ ? !unit_->NamesUnit() : facts_.usb.serialNumber.isEmpty();
        // Left out while the label is awaited: unit_ is still unset then, and the scan is yet to
        // name the unit.
        if (place && state_ != State::ScanLabel) v.device += QStringLiteral("  (new unit at every plug)");
    }
    // The device's own label comes first; one bound to the place but not yet taken is marked as
    // meant for the next device.
    const QString label = !label_.isEmpty() ? label_
                          : waitingLabel_.isEmpty()
                              ? QString()
                              : waitingLabel_ + QStringLiteral(" (for the next device)");
    if (!label.isEmpty())
        v.device +=
            (v.device.isEmpty() ? QString() : QStringLiteral("  ")) + QStringLiteral("label ") + label;
    if (!versionBefore_.isEmpty())
        v.versions = versionAfter_.isEmpty()
                         ? QStringLiteral("version %1").arg(versionBefore_)
                         : QStringLiteral("version %1 -> %2").arg(versionBefore_, versionAfter_);
    // elapsedMs_ stays -1 until Finished() sets it, so a busy tile counts live: started at 5000
    // and drawn at 17000, it shows the text for 12000 ms.
    if (elapsedMs_ >= 0)
        v.time = SecondsText(elapsedMs_);
    else if (state_ == State::Updating || state_ == State::Verifying || state_ == State::Retrying)
        v.time = SecondsText(nowMs - sinceMs_);
    return v;
}
