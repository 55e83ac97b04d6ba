/*
 * Builds the output for one DeviceReport, as a JSON object or as a plain line, from small helpers
 * that keep no state. The two forms treat text differently: the plain line passes the path,
 * version, file names, message and notes through EscapedText, while the JSON form stores them raw
 * and leaves the escaping to QJsonDocument when JsonLine serialises the object.
 */
#include "sessions/ReportForms.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/ports/PortNumbers.h"
#include "platform/text/EscapedText.h"
#include "platform/text/WallTime.h"

QJsonObject IdentityJson(const PortIdentity& identity) {
    QJsonObject usb;
    usb[QStringLiteral("manufacturer")] = identity.manufacturer;
    usb[QStringLiteral("product")] = identity.product;
    usb[QStringLiteral("serial")] = identity.serialNumber;
    // Empty only when both ids are missing; with one known the colon stays, as in "0403:", which
    // shows the half that is there.
    usb[QStringLiteral("vid_pid")] = identity.vendorId.isEmpty() && identity.productId.isEmpty()
                                         ? QString()
                                         : identity.vendorId + u':' + identity.productId;
    usb[QStringLiteral("by_id")] = identity.byIdPath;
    usb[QStringLiteral("usb_port")] = identity.usbPort;
    return usb;
}

QJsonObject ReportJson(const DeviceReport& r) {
    QJsonObject o;
    o[QStringLiteral("port")] = JsonPort(r.portNo);
    o[QStringLiteral("path")] = r.path;
    o[QStringLiteral("usb")] = IdentityJson(r.identity);
    o[QStringLiteral("version")] = r.version;
    o[QStringLiteral("files")] = QJsonArray::fromStringList(r.files);
    o[QStringLiteral("file")] = r.file;
    o[QStringLiteral("result")] = ResultName(r.result);
    o[QStringLiteral("message")] = r.message;
    // Rounds to a thousandth of a millisecond: 1234.56789 is scaled and rounded to 1234568, then
    // becomes 1234.568. Dividing by an integer 1000 would drop the fraction.
    o[QStringLiteral("elapsed_ms")] = qRound64(r.elapsedMs * 1000) / 1000.0;
    o[QStringLiteral("started")] = IsoTime(r.startedAt);
    o[QStringLiteral("ended")] = IsoTime(r.endedAt);
    // Unlike the other keys, this one is left out when it has no value, so a reader must test for
    // it.
    if (!r.attemptId.isEmpty()) o[QStringLiteral("record")] = r.attemptId;
    QJsonArray sent;
    for (const SentCommand& s : r.sent)
        sent.append(QJsonObject{{QStringLiteral("command"), s.command},
                                {QStringLiteral("at_ms"), qRound64(s.atMs * 1000) / 1000.0},
                                {QStringLiteral("nominal_ms"), qRound64(s.nominalMs * 1000) / 1000.0}});
    o[QStringLiteral("sent")] = sent;
    QJsonArray answers;
    for (const ReceivedAnswer& a : r.answers)
        answers.append(QJsonObject{{QStringLiteral("line"), a.line},
                                   {QStringLiteral("at_ms"), qRound64(a.atMs * 1000) / 1000.0}});
    o[QStringLiteral("answers")] = answers;
    o[QStringLiteral("notes")] = QJsonArray::fromStringList(r.notes);
    return o;
}

// Compact output has no line breaks of its own and JSON escapes those inside strings, so the
// newline added here is the only one.
QByteArray JsonLine(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString ShownPort(int portNo) {
    return portNo > 0 ? PortName(portNo) : QStringLiteral("-");
}

QString JsonPort(int portNo) {
    return portNo > 0 ? PortName(portNo) : QString();
}

QString SecondsText(double ms) {
    return QString::number(ms / 1000.0, 'f', 1) + u's';
}

QString FilesText(const DeviceReport& r) {
    QStringList quoted;
    for (const QString& f : r.files)
        quoted.append(u'"' + EscapedText(f) + u'"');
    return quoted.join(u' ');
}

QString NotesText(const DeviceReport& r) {
    QString text;
    for (const QString& note : r.notes)
        text += QStringLiteral(" note=\"%1\"").arg(EscapedText(note));
    return text;
}

// afterVersion goes in as it is, so the caller supplies its leading blank and any escaping.
QString PlainLine(const DeviceReport& r, bool withFiles, const QString& afterVersion) {
    QString line = ShownPort(r.portNo) + u' ' + EscapedText(r.path) + u' ' + ResultName(r.result);
    if (!r.version.isEmpty()) line += QStringLiteral(" version=\"%1\"").arg(EscapedText(r.version));
    line += afterVersion;
    if (!r.file.isEmpty()) line += QStringLiteral(" file=\"%1\"").arg(EscapedText(r.file));
    // Depends on the caller's wish, not on the list: a device without files still shows files=[],
    // while an empty version or file drops its field.
    if (withFiles) line += QStringLiteral(" files=[%1]").arg(FilesText(r));
    line += QStringLiteral(" time=") + SecondsText(r.elapsedMs);
    if (!r.message.isEmpty()) line += QStringLiteral(" (%1)").arg(EscapedText(r.message));
    return line + NotesText(r);
}
