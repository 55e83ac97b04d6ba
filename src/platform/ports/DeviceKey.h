#pragma once

#include <QString>

// What a path names, whatever name it is given by, so that two names of one device can be told
// apart from two devices: on POSIX systems the device number of a device file, else the file
// itself (links followed); on Windows the device's name without the "\\.\" prefix, in upper case
// (a port cannot be asked without opening it, which would take it from its user). Empty when the
// path names nothing.
QString DeviceKey(const QString& path);
