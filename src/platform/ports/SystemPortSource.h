#pragma once

#include "platform/ports/PortSource.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// The port source of the machine the program runs on: the registry on Windows, the sysfs scan plus the
// command-line entries elsewhere (Windows has no command-line entries; they are ignored there).
std::unique_ptr<PortSource> CreateSystemPortSource(QList<std::pair<int, QString>> commandLineEntries);

// Why ports named on the command line (--port COM<n>=<path>) cannot be taken here, or empty where
// they can: not on Windows, whose COM ports are those the registry lists. Never ignored.
QString CommandLinePortsFault(const QList<std::pair<int, QString>>& commandLineEntries);

// The lowest port number that neither a command-line entry nor a port of the machine uses (for a
// simulated device); none when all 255 are taken.
std::optional<int> FreeSystemPortNumber(const QList<std::pair<int, QString>>& commandLineEntries);

// The path a program opens a listed port by: its device path on POSIX systems; on Windows
// "\\.\COM<n>" from the value's data (the registry's value names are the drivers' kernel names,
// "\Device\Serial0", which no program can open).
QString PortOpenPath(const PortValue& value);
