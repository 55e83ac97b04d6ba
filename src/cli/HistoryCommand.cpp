#include "cli/HistoryCommand.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>

#include <optional>

#include "cli/Console.h"
#include "cli/StoreReading.h"
#include "platform/text/EscapedText.h"
#include "results/FleetLink.h"
#include "results/HistoryForms.h"
#include "results/HistoryQuery.h"
#include "results/ResultSchema.h"
#include "results/StoreLocation.h"
#include "sessions/ReportForms.h"

namespace {

const QString kConnection = QStringLiteral("history");

} // namespace

// The filter the options ask for; none, with the reason said, for a time that cannot be read.
std::optional<HistoryFilter> HistoryFilterOf(const CliOptions& options) {
    HistoryFilter filter;
    for (const auto& [text, when] :
         {std::pair{options.since, &filter.since}, std::pair{options.until, &filter.until}}) {
        if (text.isEmpty()) continue;
        *when = ParseWhen(text);
        if (!when->isValid()) {
            console::Error(QStringLiteral("--%1 needs a time such as 2026-03-04, \"2026-03-04 05:06\", "
                                          "2026-03-04T05:06:07+01:00, today, yesterday or 8h, not \"%2\"")
                               .arg(when == &filter.since ? QStringLiteral("since") : QStringLiteral("until"),
                                    EscapedText(text)));
            return std::nullopt;
        }
    }
    filter.identity = options.identity;
    filter.serial = options.serial;
    filter.results = options.resultNames;
    filter.file = options.file;
    filter.host = options.host;
    filter.limit = options.limit;
    return filter;
}

namespace {

ExitStatus Query(const CliOptions& options, const HistoryFilter& filter, QSqlDatabase& db,
                 const QString& source) {
    QList<ResultRecord> records;
    QString error;
    if (!RunHistory(db, filter, &records, &error)) {
        console::Error(QStringLiteral("%1: %2").arg(source, error));
        return ExitStatus::Failure;
    }
    if (options.json) {
        for (const ResultRecord& r : records)
            console::OutBytes(JsonLine(RecordJson(r)));
    } else if (options.csv) {
        console::OutBytes(RecordsCsv(records).toUtf8());
    } else if (records.isEmpty()) {
        console::Error(QStringLiteral("no records match (in %1)").arg(source));
    } else {
        console::Out(RecordsTable(records));
    }
    return ExitStatus::Ok;
}

} // namespace

ExitStatus RunHistoryCommand(const CliOptions& options) {
    ResultsChoice choice;
    QString error;
    if (!ParseResultsChoice(options.results, &choice, &error)) {
        console::Error(error);
        return ExitStatus::Usage;
    }
    if (choice.kind == ResultsChoice::None) {
        console::Error(QStringLiteral("history reads the results: --results none leaves nothing to read"));
        return ExitStatus::Usage;
    }
    const std::optional<HistoryFilter> filter = HistoryFilterOf(options);
    if (!filter) return ExitStatus::Usage;
    ExitStatus status = ExitStatus::Failure;
    {
        QSqlDatabase db;
        QString source;
        const bool open = OpenStoreToRead(choice, kConnection, db, &source, &error);
        if (open)
            status = Query(options, *filter, db, source);
        else
            console::Error(error);
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
    return status;
}
