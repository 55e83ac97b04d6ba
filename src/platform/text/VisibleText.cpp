/*
 * Replaces each unit that must not appear raw with exactly one symbol, so the result has the same
 * length as the input and positions in the two match. Surrogate halves pass through unchanged.
 */
#include "platform/text/VisibleText.h"

QString VisibleLineText(QStringView text) {
    QString visible;
    visible.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20) {
            // A tab, 0x09, becomes U+2409 and ESC, 0x1B, becomes U+241B.
            visible.append(QChar(char16_t(0x2400 + unit)));
        } else if (unit == 0x7F) {
            visible.append(QChar(0x2421));
        } else if (unit == 0x85) {
            visible.append(QChar(0x2424));
        } else if (unit == 0x2028) {
            visible.append(QChar(0x23CE));
        } else if (unit == 0x2029) {
            visible.append(QChar(0x204B));
        } else if (unit == 0xFDD0 || unit == 0xFDD1) {
            visible.append(QChar::ReplacementCharacter);
        } else {
            visible.append(c);
        }
    }
    return visible;
}
