#include "platform/text/LogRecord.h"

#include "platform/text/VisibleText.h"

bool LogRecord::Open(const QString& path, QString* error) {
    file_.setFileName(path);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append)) return true;
    if (error) *error = file_.errorString();
    return false;
}

void LogRecord::Write(Direction direction, QStringView text) {
    if (!file_.isOpen()) return;
    file_.write(FormatLine(QDateTime::currentDateTime(), direction, text).toUtf8());
    file_.flush();
}

QString LogRecord::FormatLine(const QDateTime& time, Direction direction, QStringView text) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           (direction == Direction::Sent ? QStringLiteral(" TX ") : QStringLiteral(" RX ")) +
           VisibleLineText(text) + u'\n';
}
