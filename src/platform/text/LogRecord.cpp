/*
 * Appends formatted lines to a file until the first write failure. That failure closes the file,
 * which turns later Write calls into no-ops, and is then reported through the handler if one is
 * set.
 */
#include "platform/text/LogRecord.h"

#include "platform/text/EscapedText.h"
#include "platform/text/VisibleText.h"

bool LogRecord::Open(const QString& path, QString* error) {
    file_.setFileName(path);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append)) return true;
    if (error) *error = file_.errorString();
    return false;
}

void LogRecord::Write(Direction direction, QStringView text) {
    if (!file_.isOpen()) return;
    // Taken once, so a failure message names the same time the line would have carried.
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = FormatLine(now, direction, text).toUtf8();
    // A short write counts as a failure, and the flush brings out errors that buffering would
    // otherwise hide until later.
    if (file_.write(line) == line.size() && file_.flush()) return;
    // Read before close(), which resets the device's error text.
    const QString reason = file_.errorString();
    failed_ = true;
    file_.close();
    if (onFailure_)
        onFailure_(
            QStringLiteral("the record file \"%1\" cannot be written (%2); it stops before the line of %3")
                .arg(EscapedText(file_.fileName()), reason,
                     now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))),
            reason);
}

QString LogRecord::FormatLine(const QDateTime& time, Direction direction, QStringView text) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           (direction == Direction::Sent ? QStringLiteral(" TX ") : QStringLiteral(" RX ")) +
           VisibleLineText(text) + u'\n';
}
