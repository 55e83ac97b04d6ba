#include "platform/ports/DeviceKey.h"

#ifndef _WIN32
#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

QString DeviceKey(const QString& path) {
    if (path.isEmpty()) return {};
#ifdef _WIN32
    QString name = path;
    if (name.startsWith(QStringLiteral("\\\\.\\"))) name = name.mid(4);
    return QStringLiteral("device ") + name.toUpper();
#else
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return QStringLiteral("device %1:%2").arg(major(status.st_rdev)).arg(minor(status.st_rdev));
    return QStringLiteral("file %1:%2").arg(status.st_dev).arg(status.st_ino);
#endif
}
