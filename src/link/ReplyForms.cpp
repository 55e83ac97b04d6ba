/*
 * Sorts reply lines by where a keyword first occurs, and filters and ranks update files by
 * comparing their name fields.
 */
#include "link/ReplyForms.h"

#include "link/TextPos.h"

DirLineKind ClassifyDirLine(QStringView line) {
    if (KeywordAt1Or3(u"SD DIR ---", line)) return DirLineKind::End;
    if (KeywordAt1Or3(u"SD DIR NOCARD?", line)) return DirLineKind::NoCard;
    if (KeywordAt1Or3(u"SD DIR CARDBUSY?", line)) return DirLineKind::CardBusy;
    // This prefix also begins the three forms above, so it must be tested last; otherwise "SD DIR
    // ---" would read as an entry.
    if (KeywordAt1Or3(u"SD DIR ", line)) return DirLineKind::Entry;
    return DirLineKind::Other;
}

QString NameFieldOf(QStringView entryLine) {
    const qsizetype p = Pos(u"SD DIR ", entryLine);
    if (p == 0) return {};
    // p counts from 1 and the keyword has 7 characters: with p = 3 the field starts at index 9.
    return entryLine.mid(p - 1 + 7, 12).toString();
}

bool IsUpdateFile(QStringView nameField) {
    return Pos(u".KRV", nameField) == 9;
}

bool NotBelowRelease(QStringView nameField) {
    // QStringView::compare with case sensitivity compares UTF-16 code units as unsigned values.
    return nameField.compare(kReleaseName, Qt::CaseSensitive) >= 0;
}

bool IsAcceptedUpdateFile(QStringView nameField, bool pickupAll) {
    return IsUpdateFile(nameField) && (pickupAll || NotBelowRelease(nameField));
}

QString LatestUpdateFile(const QStringList& acceptedFields) {
    if (acceptedFields.isEmpty()) return {};
    const QString* latest = &acceptedFields.first();
    for (const QString& field : acceptedFields)
        if (field.compare(*latest, Qt::CaseSensitive) > 0) latest = &field;
    return *latest;
}

bool IsUpdateAcceptance(QStringView line) {
    const qsizetype p = Pos(u" ", line);
    // "SD PST OK" passes too, its first blank being at position 3, so ReadUpdateReply rules out
    // answers to other commands beforehand.
    return p == 1 || p == 3;
}

bool IsUpdateRefusal(QStringView line) {
    return KeywordAt1Or3(u"?", line);
}
