/*
 * Builds an escaped copy of a string in one pass over its UTF-16 units. Common controls get short
 * named escapes, other controls and the two Unicode separators get fixed-width hexadecimal ones,
 * and the rest is copied.
 */
#include "platform/text/EscapedText.h"

QString EscapedText(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        // Doubling the backslash keeps a backslash typed before an "n" distinct from the escape of
        // a real line break.
        case u'\\':
            result += QStringLiteral("\\\\");
            break;
        case u'\n':
            result += QStringLiteral("\\n");
            break;
        case u'\r':
            result += QStringLiteral("\\r");
            break;
        case u'\t':
            result += QStringLiteral("\\t");
            break;
        case 0x1b:
            result += QStringLiteral("\\e");
            break;
        default:
            // C0, DEL, C1 and the Unicode line and paragraph separators would break or colour the line.
            if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
                result += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
            else if (u == 0x2028 || u == 0x2029)
                result += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                result += c;
        }
    }
    return result;
}
