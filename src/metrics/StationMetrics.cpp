/*
 * Counts a station's runs and results in memory and writes them out as a text page of metrics.
 * Started and Given change the counts; Page only reads them, and asks the callbacks in readings_
 * for their values each time it is called. Each metric is written as its HELP and TYPE lines
 * followed by its samples, so Head has to come before Sample.
 */
#include "metrics/StationMetrics.h"

#include "station/StationCore.h"

namespace {

// One metric's HELP and TYPE lines.
void Head(QString& page, const char* name, const char* type, const char* help) {
    page += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
}

// `labels` goes between the braces as it stands: pairs joined by commas, their values already
// passed through MetricsLabelValue.
void Sample(QString& page, const char* name, const QString& labels, const QString& value) {
    page += QLatin1String(name) + u'{' + labels + QStringLiteral("} ") + value + u'\n';
}

} // namespace

// A bare quote would end the label value early and a bare line feed would end the sample. The
// input is walked once, so the backslashes added here are not escaped again.
QString MetricsLabelValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\\\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

StationMetrics::StationMetrics(QString station, QString program, QString version)
    : station_(std::move(station)), program_(std::move(program)), version_(std::move(version)) {}

void StationMetrics::Started(const StationJob& job) {
    if (job.kind == StationJob::Run) ++attempts_;
}

void StationMetrics::Given(const StationResult& result) {
    // A report without a valid end time counts as ended now, so lastResult_ gets a usable time.
    Given(ResultName(result.report.result), result.report.file,
          result.report.endedAt.isValid() ? result.report.endedAt : QDateTime::currentDateTime());
}

void StationMetrics::Given(const QString& result, const QString& file, const QDateTime& at) {
    std::pair<QString, QString> key{result, file};
    // Bounds the number of series. Once kMostSeries pairs are held, a known pair still gets its
    // own count, but a new one is counted under its result with the file "other", so the sum for
    // each result stays right. These entries may take the map past kMostSeries, by one for each
    // result.
    if (!results_.contains(key) && results_.size() >= static_cast<size_t>(kMostSeries))
        key.second = QStringLiteral("other");
    ++results_[key];
    // Only a later time replaces the one held: a result handed in after a newer one is counted but
    // does not move the time back.
    if (!lastResult_ || at > *lastResult_) lastResult_ = at;
}

QByteArray StationMetrics::Page() const {
    // Built by joining, never by QString::arg over text that holds a device's words.
    const QString station = QStringLiteral("station=\"") + MetricsLabelValue(station_) + u'"';
    QString page;
    Head(page, "tessaro_results_total", "counter",
         "Devices finished by this station since it started, by result and update file.");
    for (const auto& [key, count] : results_)
        Sample(page, "tessaro_results_total",
               station + QStringLiteral(",result=\"") + MetricsLabelValue(key.first) +
                   QStringLiteral("\",file=\"") + MetricsLabelValue(key.second) + u'"',
               QString::number(count));
    Head(page, "tessaro_attempts_total", "counter",
         "Runs started on devices since the station started, each try again counted.");
    Sample(page, "tessaro_attempts_total", station, QString::number(attempts_));
    // A reading that is not set leaves its metric out, heading included, so that the page does not
    // show a 0 nobody measured.
    if (readings_.devicesInProgress) {
        Head(page, "tessaro_devices_in_progress", "gauge",
             "Devices being run, verified or waiting to be tried again now.");
        Sample(page, "tessaro_devices_in_progress", station, QString::number(readings_.devicesInProgress()));
    }
    if (lastResult_) {
        Head(page, "tessaro_last_result_timestamp_seconds", "gauge",
             "When the last result was given, in seconds since the Unix epoch.");
        // 1700000000123 ms becomes "1700000000.123". The 'f' format with 3 decimals is needed: the
        // default of six significant digits would give "1.7e+09".
        Sample(page, "tessaro_last_result_timestamp_seconds", station,
               QString::number(static_cast<double>(lastResult_->toMSecsSinceEpoch()) / 1000.0, 'f', 3));
    }
    // Two tests: the reading may be unset, or set and have no value at the moment. Either way the
    // metric is left out.
    if (readings_.storeCanRecord)
        if (const std::optional<bool> can = readings_.storeCanRecord()) {
            Head(page, "tessaro_store_can_record", "gauge",
                 "1 while the results store takes every result, 0 once one could not be recorded.");
            Sample(page, "tessaro_store_can_record", station,
                   *can ? QStringLiteral("1") : QStringLiteral("0"));
        }
    if (readings_.spoolWaiting)
        if (const std::optional<int> waiting = readings_.spoolWaiting()) {
            Head(page, "tessaro_spool_results", "gauge",
                 "Results in the local store that the fleet's server does not have yet.");
            Sample(page, "tessaro_spool_results", station, QString::number(*waiting));
        }
    Head(page, "tessaro_build_info", "gauge", "The program and its version; always 1.");
    Sample(page, "tessaro_build_info",
           station + QStringLiteral(",program=\"") + MetricsLabelValue(program_) +
               QStringLiteral("\",version=\"") + MetricsLabelValue(version_) + u'"',
           QStringLiteral("1"));
    return page.toUtf8();
}
