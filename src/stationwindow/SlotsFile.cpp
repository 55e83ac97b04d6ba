/*
 * Turns the text of a slots file into pairs of USB port and name, or into a message saying what is
 * wrong. ReadSlotsFile loads the file and puts its path in front of the message ParseSlots gave
 * for a line. The first fault ends the reading, so a caller gets the whole list or none, and error
 * is written only on failure.
 */
#include "stationwindow/SlotsFile.h"

#include <QFile>
#include <QRegularExpression>

#include "platform/text/EscapedText.h"

std::optional<QList<SlotName>> ParseSlots(const QString& text, QString* error) {
    // The port ends at the first blank; the name keeps its inner blanks but loses those at its
    // end: "  1-1.2  Slot 3 " gives "1-1.2" and "Slot 3".
    static const QRegularExpression form(QStringLiteral("^\\s*(\\S+)\\s+(\\S.*?)\\s*$"));
    QList<SlotName> slotNames;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString(lines[i]).remove(u'\r');
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#')) continue;
        const QRegularExpressionMatch m = form.match(line);
        if (!m.hasMatch()) {
            *error = QStringLiteral(
                         "line %1: a USB port and a name are needed, as in \"1-1.2 Slot 3\", not \"%2\"")
                         .arg(i + 1)
                         .arg(EscapedText(line));
            return std::nullopt;
        }
        for (const SlotName& s : slotNames)
            if (s.usbPort == m.captured(1)) {
                *error = QStringLiteral("line %1: USB port %2 is named twice")
                             .arg(i + 1)
                             .arg(EscapedText(s.usbPort));
                return std::nullopt;
            }
        // Tested before appending, so a file with exactly kMostTiles slots still passes.
        if (slotNames.size() >= TileBoard::kMostTiles) {
            *error = QStringLiteral("line %1: more than %2 slots").arg(i + 1).arg(TileBoard::kMostTiles);
            return std::nullopt;
        }
        slotNames.append({m.captured(1), m.captured(2)});
    }
    return slotNames;
}

std::optional<QList<SlotName>> ReadSlotsFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the slots file \"%1\": %2")
                     .arg(EscapedText(path), file.errorString());
        return std::nullopt;
    }
    QString why;
    auto slotNames = ParseSlots(QString::fromUtf8(file.readAll()), &why);
    if (!slotNames) *error = QStringLiteral("slots file \"%1\", %2").arg(EscapedText(path), why);
    return slotNames;
}
