#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>

struct StationJob;
struct StationResult;

// What a station has done and how it stands, as Prometheus' text format gives it (the names, labels
// and meanings are listed in docs/metrics.md). Its counters only count up, for the program's life:
// a front end tells it of each run started and each result given, and the states (devices in
// progress, the store, the spool) are read from the front end as each page is made. Everything is
// called on one thread.
class StationMetrics {
public:
    // The states read for each page. An empty reading leaves its metric out.
    struct Readings {
        std::function<int()> devicesInProgress;
        // Whether the results store takes the results (none: --results none, nothing is recorded).
        std::function<std::optional<bool>()> storeCanRecord;
        // Results in the local store that the fleet's server does not have yet (none: no fleet server,
        // or the count cannot be told now).
        std::function<std::optional<int>()> spoolWaiting;
    };

    // `station` is the station's name, on every series; `program` and `version` go into the info metric.
    StationMetrics(QString station, QString program, QString version);

    void SetReadings(Readings readings) { readings_ = std::move(readings); }

    // A run (a first try or a try again) started on a device; a verification's reading is none.
    void Started(const StationJob& job);
    // A result was given (written to the records first), as the station's lines give it.
    void Given(const StationResult& result);
    void Given(const QString& result, const QString& file, const QDateTime& at);

    // The page: text/plain; version=0.0.4.
    QByteArray Page() const;

    // The most (result, file) pairs counted apart; those after them are counted with the file "other"
    // (the file's name is the device's word: a device listing ever new names must not grow the page).
    static constexpr int kMostSeries = 500;

private:
    QString station_;
    QString program_;
    QString version_;
    Readings readings_;
    std::map<std::pair<QString, QString>, quint64> results_; // by (result, file)
    quint64 attempts_ = 0;
    std::optional<QDateTime> lastResult_;
};

// A label's value in the text format: backslash, double quote and line feed escaped.
QString MetricsLabelValue(const QString& value);
