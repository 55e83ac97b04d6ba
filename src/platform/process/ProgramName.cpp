/*
 * Reduces a path to its last component: "/usr/bin/tool" gives "tool", "bin/" an empty string.
 */
#include "platform/process/ProgramName.h"

#include <QFileInfo>

QString ProgramName(const QString& argv0) {
    QString name = QFileInfo(argv0).fileName();
#ifdef _WIN32
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
#endif
    return name;
}
