#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

// The program's options: "--port COM<n>=<path>" (repeatable) lists a port by hand, "--simulate"
// starts the built-in simulated device and lists it, "--help" prints the usage.
struct CommandLine {
    QList<std::pair<int, QString>> ports;
    bool simulate = false;
    bool help = false;
    QString error; // one line; set when the options are wrong
};

CommandLine ParseCommandLine(const QStringList& arguments);
QString UsageText(const QString& programName);
