/*
 * Lays out device reports and live progress as aligned text; both functions only build strings and
 * leave the printing to the caller. Paths and steps are escaped before they are padded, so the
 * widths count the escaped form.
 */
#include "cli/RunLines.h"

#include <algorithm>

#include "platform/text/EscapedText.h"
#include "sessions/ReportForms.h"

QString SummaryTable(const QList<DeviceReport>& reports, bool withFiles) {
    QList<QStringList> rows;
    rows.append({QStringLiteral("PORT"), QStringLiteral("PATH"), QStringLiteral("RESULT"),
                 QStringLiteral("VERSION"), withFiles ? QStringLiteral("FILES") : QStringLiteral("FILE"),
                 QStringLiteral("TIME"), QStringLiteral("NOTE")});
    for (const DeviceReport& r : reports)
        rows.append(
            {ShownPort(r.portNo), EscapedText(r.path), ResultName(r.result), EscapedText(r.version),
             withFiles ? FilesText(r) : (r.file.isEmpty() ? QString() : u'"' + EscapedText(r.file) + u'"'),
             SecondsText(r.elapsedMs), EscapedText(r.message)});
    // Each column is as wide as its longest cell, heading included. Widths are indexed by cell, so
    // no row may have more cells than the heading.
    QList<qsizetype> width(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // With a longest cell of 5, "PORT" is padded to 7. The last column gets no padding, and
        // trimming removes what an empty note leaves behind.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row[i] : row[i].leftJustified(width[i] + 2);
        out += line.trimmed() + u'\n';
    }
    return out;
}

QStringList LiveLines(const QList<SessionDevice>& targets, const QList<DeviceSession::Progress>& progress,
                      bool withTime) {
    QStringList lines;
    // Stops at the shorter list, so a device without progress yet gets no line.
    for (qsizetype i = 0; i < targets.size() && i < progress.size(); ++i) {
        const QString head = ShownPort(targets[i].portNo).leftJustified(6) + QStringLiteral("  ") +
                             EscapedText(targets[i].path) + QStringLiteral("  ");
        // leftJustified pads but does not cut: a step longer than 30 characters pushes its time to
        // the right.
        lines.append(withTime ? head + EscapedText(progress[i].step).leftJustified(30) +
                                    QStringLiteral("  ") + SecondsText(progress[i].elapsedMs)
                              : head + EscapedText(progress[i].step));
    }
    return lines;
}
