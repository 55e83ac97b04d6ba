/*
 * Picks the user's state folder from the given environment, falling back to a path under the home
 * folder when the variable is unset, empty or relative.
 */
#include "platform/process/UserFolders.h"

#include <QDir>

QString UserStateFolder(const QProcessEnvironment& environment) {
#ifdef _WIN32
    const QString local = environment.value(QStringLiteral("LOCALAPPDATA"));
    if (!local.isEmpty() && !QDir::isRelativePath(local)) return QDir::cleanPath(local);
    return QDir(environment.value(QStringLiteral("USERPROFILE"), QDir::homePath()))
        .filePath(QStringLiteral("AppData/Local"));
#else
    const QString base = environment.value(QStringLiteral("XDG_STATE_HOME"));
    // XDG: a relative path there is to be ignored.
    if (!base.isEmpty() && !QDir::isRelativePath(base)) return base;
    // QDir::homePath() stands in only for an absent HOME; "/home/user" gives
    // "/home/user/.local/state".
    return QDir(environment.value(QStringLiteral("HOME"), QDir::homePath()))
        .filePath(QStringLiteral(".local/state"));
#endif
}
