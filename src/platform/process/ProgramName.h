#pragma once

#include <QString>

// The name a program calls itself by in its messages, from its argv[0]: the file name without its
// folder; on Windows also without the ".exe" every program file there has ("tessaro-update").
QString ProgramName(const QString& argv0);
