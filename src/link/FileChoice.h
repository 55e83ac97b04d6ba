#pragma once

#include <QString>
#include <QStringList>

// The update file the operator named, among the accepted name fields of a device. The name is a
// whole 12-character name field ("1808D   .KRV"), a base name ("1808D") or a base name with its
// extension ("1808D.KRV"); each stands for one name field, matched exactly and case-sensitively.
// Empty when none matches; the first match when the device lists it twice.
QString FindUpdateFile(const QStringList& acceptedFields, const QString& name);

// The name field a name stands for: the base name padded with blanks to eight characters, a dot and
// the extension (".KRV" when the name has none; an extension is a dot and three characters at the
// end). Empty when the name has no such form (no base, or one longer than eight characters).
QString UpdateFileField(const QString& name);

// Why no device can ever list the named file among the update files taken (every .KRV file with
// `pickupAll`, else those not below the release), as one line; empty when a device may. Lets a
// wrong name fail before any port is opened.
QString UpdateFileNameFault(const QString& name, bool pickupAll);
