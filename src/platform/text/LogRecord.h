#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringView>

#include <functional>

// The full record of the traffic log ("--record FILE"): every line the log shows, sent and
// received, appended to a plain text file with its time to the millisecond and its direction,
// one line each and flushed at once, so that nothing is lost when the log drops its oldest lines
// or the program ends abruptly. Device text is written as the log shows it, control characters
// as visible symbols, so it can never start a line of its own.
class LogRecord {
public:
    enum class Direction { Sent, Received };

    // Opens `path` for appending (created when missing); on failure `error` tells why.
    bool Open(const QString& path, QString* error);
    bool IsOpen() const { return file_.isOpen(); }

    // Called once when a line cannot be written (a full disk, a device that takes nothing), with a
    // one-line message and the system's reason. The record stops there: no later line goes in after
    // a gap.
    using FailureHandler = std::function<void(const QString& message, const QString& reason)>;
    void SetFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }
    bool Failed() const { return failed_; }

    void Write(Direction direction, QStringView text);

    // "2026-12-17 08:10:12.345 TX VR", the text made visible as the log shows it.
    static QString FormatLine(const QDateTime& time, Direction direction, QStringView text);

private:
    QFile file_;
    bool failed_ = false;
    FailureHandler onFailure_;
};
