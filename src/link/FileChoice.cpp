/*
 * Turns a name typed by the operator into the one name field it stands for, then looks that field
 * up or explains why it cannot match. Lookup and explanation both go through UpdateFileField, so
 * they read a name the same way.
 */
#include "link/FileChoice.h"

#include "link/ReplyForms.h"
#include "platform/text/EscapedText.h"

namespace {

constexpr qsizetype kBaseLength = 8;
constexpr qsizetype kExtensionLength = 3;

} // namespace

QString UpdateFileField(const QString& name) {
    // An extension is a dot and three characters at the end; any other dot belongs to the base.
    const qsizetype dot = name.size() - kExtensionLength - 1;
    // A name of three characters or fewer makes dot negative; testing that first keeps at() within
    // range.
    const bool withExtension = dot >= 0 && name.at(dot) == u'.';
    const QString base = withExtension ? name.left(dot) : name;
    const QString extension = withExtension ? name.mid(dot + 1) : QStringLiteral("KRV");
    if (base.isEmpty() || base.size() > kBaseLength) return {};
    // For "1808D.KRV" the dot is at index 5, so the base gains three blanks: "1808D   .KRV". A
    // full field already has eight characters before its dot and comes back unchanged.
    return base.leftJustified(kBaseLength, u' ') + u'.' + extension;
}

QString FindUpdateFile(const QStringList& acceptedFields, const QString& name) {
    const QString field = UpdateFileField(name);
    if (field.isEmpty()) return {};
    for (const QString& listed : acceptedFields)
        if (listed == field) return listed;
    return {};
}

QString UpdateFileNameFault(const QString& name, bool pickupAll) {
    const QString field = UpdateFileField(name);
    const QString quoted = u'"' + EscapedText(name) + u'"';
    // "1808D.krv" does yield a field, but fails the second test, which is case-sensitive.
    if (field.isEmpty() || !IsUpdateFile(field))
        return QStringLiteral("--file %1 can never match: an update file is named by a base name of 1 to 8 "
                              "characters, with or without the extension .KRV (upper case), or by its "
                              "12-character name field")
            .arg(quoted);
    if (!IsAcceptedUpdateFile(field, pickupAll))
        return QStringLiteral("--file %1 is below %2, the oldest update file taken; add --all to take it")
            .arg(quoted, u'"' + kReleaseName + u'"');
    return {};
}
