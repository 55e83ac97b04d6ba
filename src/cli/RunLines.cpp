/*
 * Turns device reports and session progress into text for a terminal. Paths, versions, file names,
 * messages and steps pass through EscapedText before they are laid out, so the padding is counted
 * on the text as shown.
 */
#include "cli/RunLines.h"

#include "platform/text/AlignedColumns.h"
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
    return AlignedColumns(rows);
}

QStringList LiveLines(const QList<SessionDevice>& targets, const QList<DeviceSession::Progress>& progress,
                      bool withTime) {
    QStringList lines;
    // The shorter list sets the count: three targets with two progress entries give two lines.
    for (qsizetype i = 0; i < targets.size() && i < progress.size(); ++i) {
        const QString head = ShownPort(targets[i].portNo).leftJustified(6) + QStringLiteral("  ") +
                             EscapedText(targets[i].path) + QStringLiteral("  ");
        // Padding never cuts: a 12-character step gets 18 blanks, while one over 30 pushes its
        // time to the right.
        lines.append(withTime ? head + EscapedText(progress[i].step).leftJustified(30) +
                                    QStringLiteral("  ") + SecondsText(progress[i].elapsedMs)
                              : head + EscapedText(progress[i].step));
    }
    return lines;
}
