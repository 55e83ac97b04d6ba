#pragma once

#include <QByteArray>
#include <QString>

#include "cli/ExitStatus.h"

// Standard output and standard error of tessaro-update: the one place that writes them. The results
// on standard output are what a script reads, so every write is checked: one that cannot be written
// is an error of its own (ExitStatus::Output), never a silent success. Used on the main thread only,
// except Notice and Error, which any thread may call (Qt's own messages come from any thread).
namespace console {

// The program's name, which every message on standard error starts with.
void SetProgram(const QString& name);
QString Program();

// With --json every line on standard error is one JSON object: the program's messages are notices
// ({"event":"notice","level":…,"message":…,"at":…}). Set before any thread says anything.
void SetJsonNotices(bool on);
// "tessaro-update: message" on standard error, or a notice of `level` ("info", "warning", "error").
void Notice(const QString& message, const QString& level);
// A notice of level "error".
void Error(const QString& message);
// Qt's own messages (a driver's warnings, ...) said as the program's notices.
void RouteQtMessages();
// `bytes` on standard error as they are (JSON lines, when every line must be one).
void ErrorBytes(const QByteArray& bytes);

// Writes to standard output; false once anything written to it was lost.
bool Out(const QString& text);
bool OutBytes(const QByteArray& bytes);
// Hands what was written on now, so that a reader has each line as soon as it is written.
bool Flush();
// Whether a write to standard output failed; then says so on standard error, once.
bool OutputLost();

// Flushes standard output: `status`, or ExitStatus::Output (the loss said) when anything written to it
// was lost.
ExitStatus Finish(ExitStatus status);

// Whether there is a terminal to ask on: standard input and standard error are one.
bool CanAsk();
// Asks once on the terminal; only "y" or "yes" goes on.
bool Confirm(const QString& question);

} // namespace console
