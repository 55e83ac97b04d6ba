#include "cli/Console.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/process/Terminal.h"

namespace console {

namespace {

QString program;
std::atomic<bool> jsonNotices{false};
// The first failure to write standard output (errno), 0 while every write went through.
int outputError = 0;
bool lossSaid = false;

void Check(bool ok) {
    // A failure that leaves errno at 0 is stored as EIO, because 0 here means no loss.
    if (!ok && outputError == 0) outputError = errno ? errno : EIO;
}

} // namespace

void SetProgram(const QString& name) {
    program = name;
}

QString Program() {
    return program;
}

void SetJsonNotices(bool on) {
    jsonNotices = on;
}

void Notice(const QString& message, const QString& level) {
    if (!jsonNotices) {
        // One call, one line: lines said on two threads at once do not mix.
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(message));
        std::fflush(stderr);
        return;
    }
    QJsonObject o;
    o[QStringLiteral("event")] = QStringLiteral("notice");
    o[QStringLiteral("level")] = level;
    o[QStringLiteral("message")] = message;
    const QDateTime now = QDateTime::currentDateTime();
    o[QStringLiteral("at")] = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    ErrorBytes(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

void Error(const QString& message) {
    Notice(message, QStringLiteral("error"));
}

void RouteQtMessages() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QString level = QStringLiteral("warning");
        if (type == QtDebugMsg || type == QtInfoMsg) level = QStringLiteral("info");
        if (type == QtCriticalMsg || type == QtFatalMsg) level = QStringLiteral("error");
        const QString category = QString::fromUtf8(context.category ? context.category : "");
        Notice(category.isEmpty() || category == QLatin1String("default")
                   ? QStringLiteral("Qt: ") + message
                   : QStringLiteral("Qt (%1): %2").arg(category, message),
               level);
        if (type == QtFatalMsg) std::abort();
    });
}

void ErrorBytes(const QByteArray& bytes) {
    // Held as one: a line said on another thread at the same time goes before or after it.
    static std::mutex writing;
    std::lock_guard lock(writing);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

bool OutBytes(const QByteArray& bytes) {
    Check(std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) ==
          static_cast<size_t>(bytes.size()));
    return outputError == 0;
}

bool Out(const QString& text) {
    return OutBytes(text.toLocal8Bit());
}

bool Flush() {
    Check(std::fflush(stdout) == 0);
    return outputError == 0;
}

bool OutputLost() {
    // The stream's sticky error flag also reveals a failure that Check never saw.
    if (std::ferror(stdout) && outputError == 0) outputError = EIO;
    if (outputError == 0) return false;
    if (!lossSaid) {
        lossSaid = true;
        Error(QStringLiteral("cannot write the results to standard output: %1")
                  .arg(QString::fromLocal8Bit(std::strerror(outputError))));
    }
    return true;
}

ExitStatus Finish(ExitStatus status) {
    // Buffered bytes may fail only here, so the flush precedes the status decision.
    Flush();
    return OutputLost() ? ExitStatus::Output : status;
}

bool CanAsk() {
    return IsTerminal(StdStream::In) && IsTerminal(StdStream::Err);
}

bool Confirm(const QString& question) {
    std::fprintf(stderr, "%s\nType yes to go on: ", qPrintable(question));
    std::fflush(stderr);
    char answer[64] = {};
    if (!std::fgets(answer, sizeof answer, stdin)) return false;
    // Trimming drops the newline fgets keeps: " YES\n" becomes "yes".
    const QString a = QString::fromLocal8Bit(answer).trimmed().toLower();
    return a == u"y" || a == u"yes";
}

} // namespace console
