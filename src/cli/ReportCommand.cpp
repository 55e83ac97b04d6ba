/*
 * Runs one report from the command line to standard output. The choice of store and the filter are
 * checked before a connection is opened; then one query fills a set of rows, which is written as
 * JSON lines, CSV or a table. Errors go to the console, and the exit status tells wrong usage from
 * a failed read.
 */
#include "cli/ReportCommand.h"

#include <QSqlDatabase>

#include <optional>

#include "cli/Console.h"
#include "cli/HistoryCommand.h"
#include "cli/StoreReading.h"
#include "results/UnitReport.h"
#include "results/UnitReportForms.h"
#include "sessions/ReportForms.h"

namespace {

// Names the connection both when it is opened and when it is removed, so the two must match.
const QString kConnection = QStringLiteral("report");

ReportSplit SplitOf(const QString& by) {
    if (by == QLatin1String("hour")) return ReportSplit::Hour;
    if (by == QLatin1String("day")) return ReportSplit::Day;
    if (by == QLatin1String("station")) return ReportSplit::Station;
    if (by == QLatin1String("file")) return ReportSplit::File;
    // Any other word, the empty one included, leaves the report unsplit.
    return ReportSplit::None;
}

bool Read(const CliOptions& options, const ReportFilter& filter, QSqlDatabase& db, ReportRows* rows,
          QString* error) {
    const ReportSplit split = SplitOf(options.by);
    if (options.reportKind == QLatin1String("yield")) return YieldReport(db, filter, split, rows, error);
    if (options.reportKind == QLatin1String("failures")) return FailureReport(db, filter, split, rows, error);
    // Every kind not matched above ends here; the split is not used, and failedOnly counts only
    // here.
    return UnitsReport(db, filter, options.failedOnly, rows, error);
}

ExitStatus Report(const CliOptions& options, const ReportFilter& filter, QSqlDatabase& db,
                  const QString& source) {
    ReportRows rows;
    QString error;
    if (!Read(options, filter, db, &rows, &error)) {
        console::Error(QStringLiteral("%1: %2").arg(source, error));
        return ExitStatus::Failure;
    }
    // JSON wins when both forms are asked for. With no rows it writes nothing, and the notice
    // below belongs to the table form alone; the status is Ok in each case.
    if (options.json) {
        for (qsizetype i = 0; i < rows.rows.size(); ++i)
            console::OutBytes(JsonLine(ReportRowJson(rows, i)));
    } else if (options.csv) {
        console::OutBytes(ReportCsv(rows).toUtf8());
    } else if (rows.rows.isEmpty()) {
        console::Error(QStringLiteral("no records match (in %1)").arg(source));
    } else {
        console::Out(ReportTableText(rows));
    }
    return ExitStatus::Ok;
}

} // namespace

ExitStatus RunReportCommand(const CliOptions& options) {
    ResultsChoice choice;
    QString error;
    if (!ParseResultsChoice(options.results, &choice, &error)) {
        console::Error(error);
        return ExitStatus::Usage;
    }
    if (choice.kind == ResultsChoice::None) {
        console::Error(QStringLiteral("report reads the results: --results none leaves nothing to read"));
        return ExitStatus::Usage;
    }
    const std::optional<ReportFilter> filter = HistoryFilterOf(options);
    if (!filter) return ExitStatus::Usage;
    ExitStatus status = ExitStatus::Failure;
    {
        // Qt wants no QSqlDatabase object left on a connection when it is removed, so this block
        // ends db's life before removeDatabase is called.
        QSqlDatabase db;
        QString source;
        if (OpenStoreToRead(choice, kConnection, db, &source, &error, &status))
            status = Report(options, *filter, db, source);
        else
            console::Error(error);
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
    return status;
}
