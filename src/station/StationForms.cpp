/*
 * Puts the station's finished results, running devices and tallies into words: a JSON object for
 * programs, plain lines for the operator. StationJson lays the station's fields over those of
 * ReportJson, and StationLine strings together DeviceName, VerifyText and its own optional parts.
 * Device names, versions and messages pass through EscapedText in the plain lines, while the JSON
 * fields set here take the strings as they are. The functions keep no state between calls.
 */
#include "station/StationForms.h"

#include "platform/text/EscapedText.h"
#include "sessions/ReportForms.h"

// These words are stored as well as printed: StationStoreRecords::Recall compares a record's
// verify field with the word for Back. If that word changes, records already written no longer
// give back their version.
QString VerifyName(StationResult::Verify verify) {
    switch (verify) {
    case StationResult::NotAsked:
        return {};
    case StationResult::Back:
        return QStringLiteral("back");
    case StationResult::NotBack:
        return QStringLiteral("not-back");
    case StationResult::NotChecked:
        return QStringLiteral("not-checked");
    }
    return {};
}

QJsonObject StationJson(const StationResult& r, const QString& hostName, const QString& stationName) {
    // Assigning to a key that ReportJson has already set replaces its value, so the station's
    // fields win.
    QJsonObject o = ReportJson(r.report);
    o[QStringLiteral("seq")] = r.sequence;
    o[QStringLiteral("host")] = hostName;
    // DetailsDialog passes no station name, so it shows the recorded one, or the host where the
    // record has none.
    o[QStringLiteral("station")] = !stationName.isEmpty()        ? stationName
                                   : !r.record.station.isEmpty() ? r.record.station
                                                                 : hostName;
    // The key is left out, not written empty, so a reader has to take "run" as optional; "label"
    // below is the same.
    if (!r.record.runId.isEmpty()) o[QStringLiteral("run")] = r.record.runId;
    o[QStringLiteral("identity")] = r.identity.key;
    o[QStringLiteral("identity_rule")] = RuleName(r.identity.rule);
    o[QStringLiteral("usb_port")] = r.facts.usb.usbPort;
    o[QStringLiteral("attempt")] = r.report.attempt;
    if (!r.report.label.isEmpty()) o[QStringLiteral("label")] = r.report.label;
    AddVerifyJson(o, r);
    return o;
}

void AddVerifyJson(QJsonObject& o, const StationResult& r) {
    // The three keys come together or not at all; once a verification was asked for, a version
    // that is not known is written as an empty string.
    if (r.verify == StationResult::NotAsked) return;
    o[QStringLiteral("verify")] = VerifyName(r.verify);
    o[QStringLiteral("version_before")] = r.versionBefore;
    o[QStringLiteral("version_after")] = r.versionAfter;
}

QString VerifyText(const StationResult& r) {
    // Goes by the version alone, not by r.verify. The leading space lets StationLine append the
    // text without a separator of its own.
    return r.versionAfter.isEmpty() ? QString()
                                    : QStringLiteral(" now=\"%1\"").arg(EscapedText(r.versionAfter));
}

QString DeviceName(const PortFacts& f) {
    QStringList parts;
    const PortIdentity& u = f.usb;
    if (!u.manufacturer.isEmpty()) parts.append(EscapedText(u.manufacturer));
    if (!u.product.isEmpty()) parts.append(EscapedText(u.product));
    if (!u.serialNumber.isEmpty()) parts.append(QStringLiteral("serial ") + EscapedText(u.serialNumber));
    // The vendor id decides for both ids: without it a product id is not shown, and with it an
    // empty product id gives "(0403:)".
    if (!u.vendorId.isEmpty())
        parts.append(QStringLiteral("(%1:%2)").arg(EscapedText(u.vendorId), EscapedText(u.productId)));
    if (!u.usbPort.isEmpty()) parts.append(QStringLiteral("in USB port ") + EscapedText(u.usbPort));
    // The path is added whatever else is known, so the name has at least this part. "at " comes
    // before it only when something precedes it: "in USB port 1-1.2 at /dev/ttyUSB0", but plain
    // "/dev/ttyS0" for a port with no USB identity.
    parts.append((parts.isEmpty() ? QString() : QStringLiteral("at ")) + EscapedText(f.path));
    return parts.join(u' ');
}

// With a recall from StationStoreRecords, `when` is the start of the attempt and `record` the uid
// of its record.
QString HeldMessage(const StationRecall& cutOff) {
    return QStringLiteral(
               "its last attempt (at %1, record %2) was cut off as the update command went out; "
               "nothing was sent: check the device, then run it with --rerun-cut-off (the station window: "
               "Run held devices)")
        .arg(cutOff.when, cutOff.record);
}

QString StationLine(const StationResult& r) {
    const DeviceReport& report = r.report;
    const bool failed = VerdictOf(report.result) == Verdict::Failed;
    // The three strings go into one arg() call, which fills their places in a single pass, so a
    // "%1" inside a device's name is not taken for a place to fill. "FAILED " brings its own
    // space, so a line without it has no gap.
    QString line = QStringLiteral("#%1 %2%3 %4")
                       .arg(r.sequence)
                       .arg(failed ? QStringLiteral("FAILED ") : QString(), ResultName(report.result),
                            DeviceName(r.facts));
    // Each optional part is formatted by itself and then appended; calling arg() on the whole line
    // would also replace markers that came in with device text.
    if (!report.version.isEmpty()) line += QStringLiteral(" version=\"%1\"").arg(EscapedText(report.version));
    line += VerifyText(r);
    if (!report.file.isEmpty()) line += QStringLiteral(" file=\"%1\"").arg(EscapedText(report.file));
    // An already updated device is reported without a run of its own, so there is no time to give.
    if (report.result != DeviceResult::AlreadyUpdated)
        line += QStringLiteral(" time=") + SecondsText(report.elapsedMs);
    // The first attempt goes unmentioned; "attempt=2" is the first that shows.
    if (report.attempt > 1) line += QStringLiteral(" attempt=%1").arg(report.attempt);
    if (!report.label.isEmpty()) line += QStringLiteral(" label=\"%1\"").arg(EscapedText(report.label));
    if (!report.message.isEmpty()) line += QStringLiteral(" (%1)").arg(EscapedText(report.message));
    return line + NotesText(report);
}

QStringList StationLiveLines(const QList<StationCore::Active>& running, double nowMs, bool withTime) {
    QStringList lines;
    for (const StationCore::Active& a : running) {
        // Waiting to retry is tested before the kind, so such a job reads "retrying" whatever its
        // kind. The four words are padded to nine characters to keep the columns aligned; a new
        // one needs the same width.
        const QString what = a.waitingToRetry                     ? QStringLiteral("retrying ")
                             : a.kind == StationJob::Run          ? QStringLiteral("running  ")
                             : a.kind == StationJob::CheckVersion ? QStringLiteral("checking ")
                                                                  : QStringLiteral("verifying");
        // nowMs has to come from the clock that set sinceMs. A time longer than seven characters
        // is not cut but pushes the device name to the right.
        lines.append(
            withTime ? QStringLiteral("%1 %2  %3")
                           .arg(what, SecondsText(nowMs - a.sinceMs).rightJustified(7), DeviceName(a.facts))
                     : QStringLiteral("%1  %2").arg(what, DeviceName(a.facts)));
    }
    return lines;
}

QString TallyLine(const StationCore::Tally& t, int inProgress, int columns) {
    QString full = QStringLiteral("passed %1   failed %2   already updated %3   in progress %4")
                       .arg(t.passed)
                       .arg(t.failed)
                       .arg(t.alreadyUpdated)
                       .arg(inProgress);
    // Stopped and unrecorded devices are named only when there are some, in both forms of the
    // line.
    if (t.stopped > 0) full += QStringLiteral("   stopped %1").arg(t.stopped);
    if (t.notRecorded > 0) full += QStringLiteral("   not recorded %1").arg(t.notRecorded);
    // With 12 passed, 1 failed, 0 already updated and 3 in progress the full line has 56
    // characters: it is given at 56 columns or more, and below that the short form of 27.
    if (columns <= 0 || full.size() <= columns) return full;
    QString brief = QStringLiteral("pass %1 fail %2 done %3 run %4")
                        .arg(t.passed)
                        .arg(t.failed)
                        .arg(t.alreadyUpdated)
                        .arg(inProgress);
    if (t.stopped > 0) brief += QStringLiteral(" stop %1").arg(t.stopped);
    if (t.notRecorded > 0) brief += QStringLiteral(" unrec %1").arg(t.notRecorded);
    // The short form is not measured against `columns`: at 20 columns those 27 characters are
    // still returned whole, since dropping a figure would mislead.
    return brief;
}

QString UnitRuleText(UnitRule rule) {
    switch (rule) {
    case UnitRule::Serial:
        return QStringLiteral(
            "a unit is known by its USB serial number (which may be its adapter's); a device "
            "known only by its place (USB port, path) is a new unit at every plug, and a pull "
            "and re-plug runs it again");
    case UnitRule::Label:
        return QStringLiteral("a unit is known by the label scanned for it: each device waits for its label "
                              "and is sent nothing until then");
    case UnitRule::Place:
        return QStringLiteral("no unit is remembered: every device plugged in is a new unit and is run");
    }
    return {};
}
