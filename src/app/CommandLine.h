#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// The program's options: "--port COM<n>=<path>" (repeatable) lists a port by hand, "--simulate"
// starts the built-in simulated device and lists it, "--record FILE" keeps every line of the
// log in FILE, "--terminal" starts with the terminal window's port open, "--help", "--help-all" and
// "--version" print and exit. Qt's own options ("-style Fusion", "-platform offscreen", ...) are left to Qt.
// Read with Qt's parser, before any application object exists: every option with one or two
// dashes, a value after a blank or "="; a wrong command line gives one line naming the first
// wrong argument.
struct CommandLine {
    QList<std::pair<int, QString>> ports;
    bool simulate = false;
    bool help = false;
    bool helpAll = false; // --help-all: the usage with Qt's options
    bool version = false;
    QString record;        // --record FILE: every line of the log is appended to FILE; empty: none
    bool terminal = false; // --terminal: the terminal window shown at start, its port opened
    QString error;         // one line, control characters escaped; set when the options are wrong
};

CommandLine ParseCommandLine(const QStringList& arguments);
QString UsageText(const QString& programName);
// The usage followed by the options that Qt itself takes.
QString UsageTextAll(const QString& programName);
QString VersionText(const QString& programName);
