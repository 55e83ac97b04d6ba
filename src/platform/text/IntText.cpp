/*
 * Parses an integer by stripping blanks, sign and base prefix in that order, then accumulating
 * digits in 64 bits. The sign comes before the prefix, so "-$10" gives -16 while "$-10" gives the
 * fallback.
 */
#include "platform/text/IntText.h"

#include <climits>

int StrToIntDef(QStringView text, int fallback) {
    // Leading blanks are skipped, as the conversion always did; anything trailing is an error.
    QStringView t = text;
    while (!t.isEmpty() && t.front() == u' ')
        t = t.mid(1);
    bool negative = false;
    if (!t.isEmpty() && (t.front() == u'-' || t.front() == u'+')) {
        negative = t.front() == u'-';
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(u'$')) {
        base = 16;
        t = t.mid(1);
    } else if (t.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    }
    // Catches an empty or blank text as well as a sign or prefix with no digits after it, such as
    // "-" or "0x".
    if (t.isEmpty()) return fallback;
    qlonglong magnitude = 0;
    for (QChar c : t) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        else
            return fallback;
        magnitude = magnitude * base + digit;
        // One above INT_MAX must pass here so that "-2147483648" is accepted; the range check
        // below rejects the same magnitude without the minus. Checking after each digit keeps the
        // 64-bit product from overflowing on long input.
        if (magnitude > qlonglong{INT_MAX} + 1) return fallback;
    }
    const qlonglong value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
}
