#include "cli/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process/Terminal.h"

namespace console {

namespace {

QString program;
// The first failure to write standard output (errno), 0 while every write went through.
int outputError = 0;
bool lossSaid = false;

void Check(bool ok) {
    if (!ok && outputError == 0) outputError = errno ? errno : EIO;
}

} // namespace

void SetProgram(const QString& name) {
    program = name;
}

QString Program() {
    return program;
}

void Error(const QString& message) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(message));
    std::fflush(stderr);
}

void ErrorBytes(const QByteArray& bytes) {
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
    const QString a = QString::fromLocal8Bit(answer).trimmed().toLower();
    return a == u"y" || a == u"yes";
}

} // namespace console
