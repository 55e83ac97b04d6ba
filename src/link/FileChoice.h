#pragma once

#include <QString>
#include <QStringList>

// The update file the operator named, among the accepted name fields of a device: the name is
// either a whole 12-character name field ("1808D   .KRV") or a base name ("1808D"), matched
// exactly and case-sensitively. Empty when none matches; the first match when the device lists it
// twice.
QString FindUpdateFile(const QStringList& acceptedFields, const QString& name);
