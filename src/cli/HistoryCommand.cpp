/*
 * Answers a history query: the options become a HistoryFilter, the chosen results store is opened
 * for reading, and the records found are printed as JSON lines, CSV, JUnit or a table. The options
 * are checked before the store is opened, so a bad value ends in a usage error without touching
 * it. The filter builder stands outside the unnamed namespaces because the header offers it to
 * other commands too.
 */
#include "cli/HistoryCommand.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>

#include <optional>

#include "cli/Console.h"
#include "cli/StoreReading.h"
#include "link/FileChoice.h"
#include "platform/text/EscapedText.h"
#include "results/FleetLink.h"
#include "results/HistoryForms.h"
#include "results/HistoryJunit.h"
#include "results/HistoryQuery.h"
#include "results/ResultSchema.h"
#include "results/StoreLocation.h"
#include "sessions/DeviceReport.h"
#include "sessions/ReportForms.h"

namespace {

const QString kConnection = QStringLiteral("history");

// Every name a row's result can have: a device's result, and an attempt cut off.
const QStringList& KnownResultNames() {
    static const QStringList names = [] {
        QStringList all;
        // Casts 0, 1, 2 and so on until ResultName says "unknown", so a new enumerator is picked
        // up by itself. This holds only while the enumerators run from 0 without a gap and
        // ResultName knows each of them: the first one it does not know ends the list, and
        // --result would reject those after it.
        for (int r = 0;; ++r) {
            const QString name = ResultName(static_cast<DeviceResult>(r));
            if (name == u"unknown") break;
            all.append(name);
        }
        all.append(QString::fromUtf16(kCutOffResult));
        return all;
    }();
    return names;
}

// A --file value with * or ?: a pattern over the name field, not a name.
bool IsGlob(const QString& file) {
    return file.contains(u'*') || file.contains(u'?');
}

} // namespace

// The filter the options ask for; none, with the reason said, for a value that cannot be read.
std::optional<HistoryFilter> HistoryFilterOf(const CliOptions& options) {
    HistoryFilter filter;
    // Both times go through one loop; `when` points at the filter field to fill, and the message
    // below compares that pointer to name the option at fault. An empty option leaves its field as
    // it was constructed.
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
    for (const QString& result : options.resultNames)
        if (!KnownResultNames().contains(result)) {
            console::Error(QStringLiteral("--result \"%1\" is no result's name; the names are %2")
                               .arg(EscapedText(result), KnownResultNames().join(QStringLiteral(", "))));
            return std::nullopt;
        }
    filter.results = options.resultNames;
    // A pattern goes to `file` and a name to `fileField`, never both: "18*" is kept as typed,
    // while "1808D.KRV" is turned into its name field.
    if (IsGlob(options.file)) {
        filter.file = options.file;
    } else if (!options.file.isEmpty()) {
        // The names `update --file` takes, each for its one name field: "1808D", "1808D.KRV".
        filter.fileField = UpdateFileField(options.file);
        if (filter.fileField.isEmpty()) {
            console::Error(QStringLiteral("--file \"%1\" names no update file: give a base name of 1 to 8 "
                                          "characters, with or without its extension, its 12-character name "
                                          "field, or a pattern with * and ?")
                               .arg(EscapedText(options.file)));
            return std::nullopt;
        }
    }
    filter.host = options.host;
    filter.station = options.station;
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
    } else if (options.junit) {
        console::OutBytes(RecordsJunit(records)); // no records: an empty report, still one a tool reads
    } else if (records.isEmpty()) {
        // Finding nothing is no failure: the status stays Ok, and the message goes out through
        // console::Error.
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
    // OpenStoreToRead gets a pointer to this, so a failed open can end with a status of its own;
    // after a successful one Query's result replaces it.
    ExitStatus status = ExitStatus::Failure;
    {
        // Qt wants every QSqlDatabase handle on a connection gone before removeDatabase, which
        // otherwise warns that the connection is still in use; the inner block ends db's life in
        // time.
        QSqlDatabase db;
        QString source;
        const bool open = OpenStoreToRead(choice, kConnection, db, &source, &error, &status);
        if (open)
            status = Query(options, *filter, db, source);
        else
            console::Error(error);
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
    return status;
}
