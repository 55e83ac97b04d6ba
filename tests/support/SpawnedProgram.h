#pragma once

// A helper program the tests run (initdb, pg_ctl, psql, openssl): started with posix_spawn rather
// than QProcess, since the thread sanitizer's bookkeeping of fork in a process whose threads (the
// store's, the fleet's) go on afterwards reports races that are none.

#include <QString>
#include <QStringList>

// Runs `command` (the program first, looked up in PATH) with standard input from /dev/null and its
// output and errors into `logFile`, and waits for it up to two minutes (then it is killed). Whether it
// ended with status 0; `output` gets what it wrote, or why it could not run.
bool RunSpawned(const QStringList& command, const QString& logFile, QString* output = nullptr);
