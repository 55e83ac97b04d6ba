/*
 * Turns device reports, port entries and live progress into text: JSON for programs, plain lines
 * and a table for readers, and the redraw of the live view. Nothing is written here; each function
 * returns its text or object for the caller to print. The lines for readers pass device and system
 * text through EscapedText, while JSON takes it raw because QJsonDocument does its own escaping.
 */
#include "cli/Output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

#include "platform/ports/PortTable.h"

// Every key is present even when nothing is known; its value is then an empty string.
QJsonObject IdentityJson(const PortIdentity& identity) {
    QJsonObject usb;
    usb[QStringLiteral("manufacturer")] = identity.manufacturer;
    usb[QStringLiteral("product")] = identity.product;
    usb[QStringLiteral("serial")] = identity.serialNumber;
    // Two empty ids give an empty string instead of a lone colon; with only the vendor id "1234"
    // known the value is "1234:".
    usb[QStringLiteral("vid_pid")] = identity.vendorId.isEmpty() && identity.productId.isEmpty()
                                         ? QString()
                                         : identity.vendorId + u':' + identity.productId;
    usb[QStringLiteral("by_id")] = identity.byIdPath;
    return usb;
}

QJsonObject ReportJson(const DeviceReport& r) {
    QJsonObject o;
    o[QStringLiteral("port")] = PortName(r.portNo);
    o[QStringLiteral("path")] = r.path;
    o[QStringLiteral("usb")] = IdentityJson(r.identity);
    o[QStringLiteral("version")] = r.version;
    o[QStringLiteral("files")] = QJsonArray::fromStringList(r.files);
    o[QStringLiteral("file")] = r.file;
    o[QStringLiteral("result")] = ResultName(r.result);
    o[QStringLiteral("message")] = r.message;
    // Rounded to three decimals: 12.34567 becomes 12345.67, then 12346, then 12.346. Dividing by
    // 1000.0 rather than 1000 keeps the fraction.
    o[QStringLiteral("elapsed_ms")] = qRound64(r.elapsedMs * 1000) / 1000.0;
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

QByteArray JsonLine(const QJsonObject& object) {
    // The compact form holds no line breaks, and those inside strings are escaped, so each object
    // stays on one line and a reader can split on line ends.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

namespace {

QString Seconds(double ms) {
    // One decimal: 12340 ms becomes "12.3s".
    return QString::number(ms / 1000.0, 'f', 1) + u's';
}

// Each name is escaped before the quotes go round it, and the names are parted by spaces. No files
// give an empty string.
QString Files(const DeviceReport& r) {
    QStringList quoted;
    for (const QString& f : r.files)
        quoted.append(u'"' + EscapedText(f) + u'"');
    return quoted.join(u' ');
}

} // namespace

// Fields come in a fixed order. An empty version, file or message is left out, while files=[]
// stays when `withFiles` is set, even with no names in it. `afterVersion` goes in as it is, so the
// caller supplies its leading space and any escaping.
QString PlainLine(const DeviceReport& r, bool withFiles, const QString& afterVersion) {
    QString line = PortName(r.portNo) + u' ' + EscapedText(r.path) + u' ' + ResultName(r.result);
    if (!r.version.isEmpty()) line += QStringLiteral(" version=\"%1\"").arg(EscapedText(r.version));
    line += afterVersion;
    if (!r.file.isEmpty()) line += QStringLiteral(" file=\"%1\"").arg(EscapedText(r.file));
    if (withFiles) line += QStringLiteral(" files=[%1]").arg(Files(r));
    line += QStringLiteral(" time=") + Seconds(r.elapsedMs);
    if (!r.message.isEmpty()) line += QStringLiteral(" (%1)").arg(EscapedText(r.message));
    // The field is repeated for each note rather than joining them into one.
    for (const QString& note : r.notes)
        line += QStringLiteral(" note=\"%1\"").arg(EscapedText(note));
    return line;
}

QString SummaryTable(const QList<DeviceReport>& reports, bool withFiles) {
    QList<QStringList> rows;
    // The headings are a row like the others, so they count towards the column widths, and there
    // is a first row to size the list from even without reports.
    rows.append({QStringLiteral("PORT"), QStringLiteral("PATH"), QStringLiteral("RESULT"),
                 QStringLiteral("VERSION"), withFiles ? QStringLiteral("FILES") : QStringLiteral("FILE"),
                 QStringLiteral("TIME"), QStringLiteral("NOTE")});
    // Each row must have as many cells as the headings, because the widths are indexed by cell.
    for (const DeviceReport& r : reports)
        rows.append(
            {PortName(r.portNo), EscapedText(r.path), ResultName(r.result), EscapedText(r.version),
             withFiles ? Files(r) : (r.file.isEmpty() ? QString() : u'"' + EscapedText(r.file) + u'"'),
             Seconds(r.elapsedMs), EscapedText(r.message)});
    QList<qsizetype> width(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // Columns are padded to their widest cell plus two spaces, so a longest path of 12
        // characters gives a column of 14. The last column is not padded, and trimming removes the
        // blanks left before an empty note.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row[i] : row[i].leftJustified(width[i] + 2);
        out += line.trimmed() + u'\n';
    }
    return out;
}

QStringList LiveLines(const QList<UpdateTarget>& targets, const QList<DeviceSession::Progress>& progress,
                      bool withTime) {
    QStringList lines;
    // Stops at the shorter list, so a target without progress yet gets no line.
    for (qsizetype i = 0; i < targets.size() && i < progress.size(); ++i) {
        // leftJustified pads but does not cut: "COM3" is filled to six characters, while a longer
        // name or step pushes the rest of its line to the right.
        const QString head = PortName(targets[i].portNo).leftJustified(6) + QStringLiteral("  ") +
                             EscapedText(targets[i].path) + QStringLiteral("  ");
        lines.append(withTime ? head + EscapedText(progress[i].step).leftJustified(30) +
                                    QStringLiteral("  ") + Seconds(progress[i].elapsedMs)
                              : head + EscapedText(progress[i].step));
    }
    return lines;
}

// Works only from its arguments: the caller passes the `shown` of the last frame back in, and has
// to write each frame's text for the count of rows to stay true.
LiveFrame LiveRedraw(const LiveScreen& screen, const QStringList& lines, const QStringList& shown,
                     const QString& above) {
    // Widths of 0 and 1 both fall back to 80, as cutting to columns - 1 would leave nothing of a
    // line.
    const int columns = screen.columns > 1 ? screen.columns : 80;
    const int rows = screen.rows > 0 ? screen.rows : 24;
    const auto cut = [&](const QString& line) { return line.left(columns - 1); };
    LiveFrame frame;
    if (screen.dumb) {
        // Plain lines, each once: a device's line again only when it changed.
        frame.text = above;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Kept uncut, so a change beyond the window's width also prints the line again.
            frame.shown.append(lines[i]);
            if (i >= shown.size() || shown[i] != lines[i]) frame.text += cut(lines[i]) + u'\n';
        }
        return frame;
    }
    // One row stays free for the cursor below the view, but even a window of one row gets one
    // line.
    const qsizetype room = std::max(1, rows - 1);
    if (lines.size() <= room) {
        for (const QString& line : lines)
            frame.shown.append(cut(line));
    } else {
        // The last line of the view is kept for the count. With 5 rows the room is 4: of 10 lines,
        // 3 are shown and the last says 10 - 3 = 7 more.
        for (qsizetype i = 0; i + 1 < room; ++i)
            frame.shown.append(cut(lines[i]));
        const qsizetype more = lines.size() - (room - 1);
        frame.shown.append(cut(QStringLiteral("... and %1 more device%2")
                                   .arg(more)
                                   .arg(more == 1 ? QString() : QStringLiteral("s"))));
    }
    // The rows the last view takes now: a window made narrower may have wrapped its lines.
    qsizetype up = 0;
    // An empty line still takes one row, hence the minimum of 1. A line of 100 characters at 60
    // columns takes (100 + 59) / 60 = 2.
    for (const QString& line : shown)
        up += std::max<qsizetype>(1, (line.size() + columns - 1) / columns);
    // The cursor cannot go above the top of the window, so in 24 rows it moves up 23 at most.
    up = std::min<qsizetype>(up, rows - 1);
    frame.text = QStringLiteral("\r");
    // Left out for zero, because terminals take a count of 0 as 1 and would move onto the line
    // above the view.
    if (up > 0) frame.text += QStringLiteral("\x1b[%1A").arg(up);
    // Erases from the cursor to the end of the screen, so nothing remains of an old view that was
    // longer or wider.
    frame.text += QStringLiteral("\x1b[J") + above;
    // The line end after the last line puts the cursor just below the view, which is where the
    // next redraw starts counting up from.
    for (const QString& line : frame.shown)
        frame.text += line + u'\n';
    return frame;
}

// Parts that are not known are left out together with their separators, so a port the system knows
// nothing of ends after its path.
QString PortLine(const PortValue& value, const PortIdentity& identity) {
    QString line = EscapedText(value.data) + QStringLiteral("  ") + EscapedText(value.name);
    QStringList known;
    if (!identity.manufacturer.isEmpty()) known.append(EscapedText(identity.manufacturer));
    if (!identity.product.isEmpty()) known.append(EscapedText(identity.product));
    if (!identity.serialNumber.isEmpty())
        known.append(QStringLiteral("serial ") + EscapedText(identity.serialNumber));
    if (!identity.vendorId.isEmpty() || !identity.productId.isEmpty())
        known.append(EscapedText(identity.vendorId + u':' + identity.productId));
    if (!identity.byIdPath.isEmpty()) known.append(EscapedText(identity.byIdPath));
    if (!known.isEmpty()) line += QStringLiteral("  ") + known.join(QStringLiteral(", "));
    return line;
}

QJsonObject PortJson(const PortValue& value, const PortIdentity& identity) {
    QJsonObject o;
    // In a PortValue `data` holds the COM name and `name` holds the path.
    o[QStringLiteral("port")] = value.data;
    o[QStringLiteral("path")] = value.name;
    o[QStringLiteral("usb")] = IdentityJson(identity);
    return o;
}
