/*
 * Turns history records into output text: a JSON object per record, a CSV document, a terminal
 * table and a one-line summary. The functions share no state; each reads its records and returns a
 * new value. JSON keeps the stored text and CSV changes it only by quoting and the leading
 * apostrophe, while the table and the line pass file, version and message text through
 * EscapedText. A record without a result is null in JSON, an empty cell in CSV and "(open)" in the
 * other two.
 */
#include "results/HistoryForms.h"

#include <QJsonArray>

#include "platform/text/AlignedColumns.h"
#include "platform/text/EscapedText.h"
#include "sessions/DeviceReport.h"

// QJsonObject keeps its keys sorted, so the order of these assignments does not decide the order
// in the output. Numbers and flags stay JSON numbers and booleans here, where the CSV writes them
// as text.
QJsonObject RecordJson(const ResultRecord& r) {
    QJsonObject o;
    o[QStringLiteral("record")] = r.uid;
    o[QStringLiteral("command")] = r.command;
    o[QStringLiteral("started")] = IsoTime(r.started);
    // A record that has not ended gets an explicit null, so the key is present in every object and
    // a reader need not tell a missing key from an open attempt. The empty result below is handled
    // the same way.
    o[QStringLiteral("ended")] = r.ended.isValid() ? QJsonValue(IsoTime(r.ended)) : QJsonValue();
    o[QStringLiteral("host")] = r.host;
    o[QStringLiteral("seq")] = r.stationSeq;
    o[QStringLiteral("identity")] = r.identity;
    o[QStringLiteral("identity_rule")] = r.identityRule;
    o[QStringLiteral("usb_serial")] = r.usbSerial;
    o[QStringLiteral("vid_pid")] = r.vidPid;
    o[QStringLiteral("usb_port")] = r.usbPort;
    o[QStringLiteral("path")] = r.path;
    o[QStringLiteral("port")] = r.portNo;
    o[QStringLiteral("file")] = r.file;
    o[QStringLiteral("version_before")] = r.versionBefore;
    o[QStringLiteral("version_after")] = r.versionAfter;
    o[QStringLiteral("result")] = r.result.isEmpty() ? QJsonValue() : QJsonValue(r.result);
    o[QStringLiteral("verify")] = r.verify;
    o[QStringLiteral("message")] = r.message;
    // The notes stay separate array elements here; the CSV and the table join them with "; ",
    // after which a note that itself holds "; " can no longer be told apart.
    o[QStringLiteral("notes")] = QJsonArray::fromStringList(r.notes);
    o[QStringLiteral("label")] = r.label;
    o[QStringLiteral("attempt")] = r.attempt;
    o[QStringLiteral("program_version")] = r.programVersion;
    o[QStringLiteral("station")] = r.station;
    o[QStringLiteral("run")] = r.runId;
    o[QStringLiteral("tried_again")] = r.triedAgain;
    o[QStringLiteral("simulated")] = r.simulated;
    return o;
}

namespace {

// The apostrophe goes in before the quoting test, so it ends up inside the quotes: =1+2 becomes
// "'=1+2". A plain value such as abc comes back unchanged, and an empty one stays empty. The value
// is taken by copy because both steps edit it.
QString CsvField(QString value) {
    // A spreadsheet runs a cell that begins with one of these as a formula.
    if (!value.isEmpty() && QStringLiteral("=+-@\t\r").contains(value.front())) value.prepend(u'\'');
    // The apostrophe is in this test too, so a guarded cell is quoted even when it has no comma.
    // Inner quotes are doubled: a"b becomes "a""b".
    if (value.contains(u',') || value.contains(u'"') || value.contains(u'\n') || value.contains(u'\r') ||
        value.contains(u'\''))
        return u'"' + value.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return value;
}

} // namespace

// The header names and the field list below match by position only, 27 of each. A column added to
// one must be added to the other at the same place, or the values after it land under the wrong
// names. An empty list gives the header line alone.
QString RecordsCsv(const QList<ResultRecord>& records) {
    QString out =
        QStringLiteral("record,command,started,ended,host,seq,identity,identity_rule,usb_serial,vid_pid,"
                       "usb_port,path,port,file,version_before,version_after,result,verify,message,"
                       "notes,label,attempt,program_version,station,run,tried_again,simulated\r\n");
    for (const ResultRecord& r : records) {
        const QStringList fields{r.uid,
                                 r.command,
                                 IsoTime(r.started),
                                 IsoTime(r.ended),
                                 r.host,
                                 QString::number(r.stationSeq),
                                 r.identity,
                                 r.identityRule,
                                 r.usbSerial,
                                 r.vidPid,
                                 r.usbPort,
                                 r.path,
                                 QString::number(r.portNo),
                                 r.file,
                                 r.versionBefore,
                                 r.versionAfter,
                                 r.result,
                                 r.verify,
                                 r.message,
                                 r.notes.join(QStringLiteral("; ")),
                                 r.label,
                                 QString::number(r.attempt),
                                 r.programVersion,
                                 r.station,
                                 r.runId,
                                 r.triedAgain ? QStringLiteral("1") : QStringLiteral("0"),
                                 r.simulated ? QStringLiteral("1") : QStringLiteral("0")};
        QStringList cells;
        // Each field goes through CsvField before the join, so the commas added by the join are
        // the only unquoted ones in the line.
        for (const QString& f : fields)
            cells.append(CsvField(f));
        out += cells.join(u',') + QStringLiteral("\r\n");
    }
    return out;
}

QString RecordsTable(const QList<ResultRecord>& records) {
    QList<QStringList> rows;
    // The headings are simply the first row, so AlignedColumns receives them together with the
    // data. Each row appended below has the same nine cells in this order.
    rows.append({QStringLiteral("STARTED"), QStringLiteral("HOST"), QStringLiteral("LABEL"),
                 QStringLiteral("DEVICE"), QStringLiteral("FILE"), QStringLiteral("BEFORE"),
                 QStringLiteral("AFTER"), QStringLiteral("RESULT"), QStringLiteral("NOTE")});
    for (const ResultRecord& r : records) {
        // Message and notes share one column: message "a" with notes "b" and "c" gives "a; b; c",
        // and without a message the text starts at "b".
        QString note = r.message;
        if (!r.notes.isEmpty())
            note += (note.isEmpty() ? QString() : QStringLiteral("; ")) + r.notes.join(QStringLiteral("; "));
        // The verification follows the result after a slash, for example accepted/not-checked;
        // with no verification the result stands alone.
        QString result = r.result.isEmpty() ? QStringLiteral("(open)") : r.result;
        if (!r.verify.isEmpty()) result += u'/' + r.verify;
        // 19 characters is the length of 2026-03-04T05:06:07, so a fraction or offset after the
        // seconds is cut off, and the T becomes a blank.
        rows.append({IsoTime(r.started).left(19).replace(u'T', u' '), EscapedText(r.host),
                     EscapedText(r.label), EscapedText(r.identity), EscapedText(r.file),
                     EscapedText(r.versionBefore), EscapedText(r.versionAfter), result, EscapedText(note)});
    }
    return AlignedColumns(rows);
}

QString RecordLine(const ResultRecord& r) {
    // The parts that identify the device are collected first and joined with blanks, so an absent
    // one leaves no double blank behind.
    QStringList device;
    if (!r.usbSerial.isEmpty()) device.append(QStringLiteral("serial ") + EscapedText(r.usbSerial));
    if (!r.vidPid.isEmpty()) device.append(QStringLiteral("(%1)").arg(EscapedText(r.vidPid)));
    if (!r.usbPort.isEmpty()) device.append(QStringLiteral("in USB port ") + EscapedText(r.usbPort));
    // "at" is written only when a serial number, id or port stands before the path; a device known
    // by its path alone shows just the path.
    device.append((device.isEmpty() ? QString() : QStringLiteral("at ")) + EscapedText(r.path));
    const QString result = r.result.isEmpty() ? QStringLiteral("(open)") : r.result;
    // The number fills %1 first; the other three are then filled in a single call, so a "%1" or
    // "%2" inside the device text is not taken for a placeholder. The FAILED text brings its own
    // blank, so nothing extra appears when it is empty.
    QString line = QStringLiteral("#%1 %2%3 %4")
                       .arg(r.stationSeq)
                       .arg(VerdictOf(r.result) == Verdict::Failed ? QStringLiteral("FAILED ") : QString(),
                            result, device.join(u' '));
    if (!r.versionBefore.isEmpty())
        line += QStringLiteral(" version=\"%1\"").arg(EscapedText(r.versionBefore));
    if (!r.versionAfter.isEmpty()) line += QStringLiteral(" now=\"%1\"").arg(EscapedText(r.versionAfter));
    if (!r.file.isEmpty()) line += QStringLiteral(" file=\"%1\"").arg(EscapedText(r.file));
    // A first attempt is the usual case and goes unmentioned; the number shows from the second on.
    if (r.attempt > 1) line += QStringLiteral(" attempt=%1").arg(r.attempt);
    if (!r.label.isEmpty()) line += QStringLiteral(" label=\"%1\"").arg(EscapedText(r.label));
    if (!r.message.isEmpty()) line += QStringLiteral(" (%1)").arg(EscapedText(r.message));
    for (const QString& note : r.notes)
        line += QStringLiteral(" note=\"%1\"").arg(EscapedText(note));
    return line;
}
