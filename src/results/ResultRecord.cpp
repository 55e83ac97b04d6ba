/*
 * Builds the record of an attempt from a device report or a station result. Both RecordOf
 * overloads let FillDevice copy what the two have in common and then add the command, host and
 * program version. The first works out the identity from the report and leaves an unfinished
 * attempt open; the second takes the station's identity and fills in an end time and a result.
 */
#include "results/ResultRecord.h"

#include <QUuid>

#include "platform/ports/PortMatch.h"
#include "station/StationCore.h"

namespace {

QString NewUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void FillDevice(ResultRecord& r, const DeviceReport& report) {
    // Keeping the report's attemptId gives the opening record and the later outcome one uid, so
    // the second write replaces the first. Without an id, each call makes a new uid and so a new
    // row.
    r.uid = report.attemptId.isEmpty() ? NewUid() : report.attemptId;
    r.started = report.startedAt.isValid() ? report.startedAt : QDateTime::currentDateTime();
    r.ended = report.endedAt;
    r.usbSerial = report.identity.serialNumber;
    if (!report.identity.vendorId.isEmpty() || !report.identity.productId.isEmpty())
        r.vidPid = report.identity.vendorId + u':' + report.identity.productId;
    r.usbPort = report.identity.usbPort;
    r.path = report.path;
    r.portNo = report.portNo;
    r.file = report.file;
    r.versionBefore = report.version;
    r.message = report.message;
    r.notes = report.notes;
    r.label = report.label;
    r.attempt = report.attempt;
}

} // namespace

ResultRecord RecordOf(const DeviceReport& report, const QString& command, const QString& host,
                      const QString& programVersion) {
    ResultRecord r;
    FillDevice(r, report);
    r.command = command;
    r.host = host;
    r.programVersion = programVersion;
    const DeviceIdentity identity = IdentityOf(PortFacts{report.path, {}, {}, {}, report.identity});
    r.identity = identity.key;
    r.identityRule = RuleName(identity.rule);
    // With no end time the result stays empty, which is how an open attempt is told from a
    // finished one.
    if (report.endedAt.isValid()) r.result = ResultName(report.result);
    return r;
}

ResultRecord RecordOf(const StationResult& result, const QString& command, const QString& host,
                      const QString& programVersion) {
    ResultRecord r;
    FillDevice(r, result.report);
    r.command = command;
    r.host = host;
    r.programVersion = programVersion;
    r.stationSeq = result.sequence;
    r.identity = result.identity.key;
    r.identityRule = RuleName(result.identity.rule);
    if (r.usbPort.isEmpty()) r.usbPort = result.facts.usb.usbPort;
    // A line the station gives without a run of its own (already updated, held) ends as it is given.
    if (!r.ended.isValid()) r.ended = QDateTime::currentDateTime();
    // FillDevice put the current time in for the missing start; taking the end instead keeps the
    // start from lying after it.
    if (!result.report.startedAt.isValid()) r.started = r.ended;
    r.result = ResultName(result.report.result);
    switch (result.verify) {
    case StationResult::NotAsked:
        break;
    case StationResult::Back:
        r.verify = QStringLiteral("back");
        break;
    case StationResult::NotBack:
        r.verify = QStringLiteral("not-back");
        break;
    case StationResult::NotChecked:
        r.verify = QStringLiteral("not-checked");
        break;
    }
    // Once a check was asked, the station's versions replace the one from the report. Otherwise
    // versionAfter stays empty.
    if (result.verify != StationResult::NotAsked) {
        r.versionBefore = result.versionBefore;
        r.versionAfter = result.versionAfter;
    }
    return r;
}
