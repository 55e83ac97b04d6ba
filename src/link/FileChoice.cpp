#include "link/FileChoice.h"

QString FindUpdateFile(const QStringList& acceptedFields, const QString& name) {
    if (name.isEmpty()) return {};
    for (const QString& field : acceptedFields) {
        if (field == name) return field;
        // The base name is the field's first eight characters without the blanks that pad it.
        QStringView base = QStringView(field).left(8);
        while (base.endsWith(u' '))
            base.chop(1);
        if (!base.isEmpty() && base == name) return field;
    }
    return {};
}
