#pragma once

#include "platform/ports/PortSource.h"

#include <QList>
#include <QString>

#include <memory>
#include <utility>

// The port source of the machine the program runs on: the registry on Windows, the sysfs scan plus the
// command-line entries elsewhere (Windows has no command-line entries; they are ignored there).
std::unique_ptr<PortSource> CreateSystemPortSource(QList<std::pair<int, QString>> commandLineEntries);
