/*
 * Builds the row that describes one attempt from two sources, the device's report and the origin
 * of the run that writes it. RecordOf runs both fillers on a fresh record, then derives the
 * identity from the path and the USB facts.
 */
#include "results/ResultRecord.h"

#include <QUuid>

#include "platform/ports/PortMatch.h"
#include "sessions/DeviceReport.h"

namespace {

QString NewUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

void FillFromReport(ResultRecord& r, const DeviceReport& report) {
    // A report without an attempt id gets a new random key, so filling from it twice gives two
    // rows.
    r.uid = report.attemptId.isEmpty() ? NewUid() : report.attemptId;
    r.started = report.startedAt.isValid() ? report.startedAt : QDateTime::currentDateTime();
    r.ended = report.endedAt;
    r.usbSerial = report.identity.serialNumber;
    // Without either id the field stays empty instead of holding a lone colon.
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

void FillFromOrigin(ResultRecord& r, const RecordOrigin& origin) {
    r.host = origin.host;
    r.station = origin.station;
    r.runId = origin.runId;
    r.programVersion = origin.programVersion;
}

ResultRecord RecordOf(const DeviceReport& report, const QString& command, const RecordOrigin& origin) {
    ResultRecord r;
    FillFromReport(r, report);
    r.command = command;
    FillFromOrigin(r, origin);
    const DeviceIdentity identity = IdentityOf(PortFacts{report.path, {}, {}, {}, report.identity});
    r.identity = identity.key;
    r.identityRule = RuleName(identity.rule);
    // An open attempt keeps its result empty, which BindRecord turns into NULL.
    if (report.endedAt.isValid()) r.result = ResultName(report.result);
    return r;
}
