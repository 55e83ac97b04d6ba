#pragma once

#include <QProcessEnvironment>
#include <QString>

// The folder where a user's programs keep what they write and keep between runs on this machine
// (databases, logs): $XDG_STATE_HOME (an absolute path), else ~/.local/state on POSIX systems; the
// local application data folder (%LOCALAPPDATA%, not the roaming one) on Windows.
QString UserStateFolder(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
