// Option texts (reply period) and port box texts (port number), against plain reference parsers.
//
// Input: byte 0 % 4 picks the form. 0, 1, 2: the rest becomes one text (FuzzText.h: ANSI bytes,
// UTF-16 code units, or words of the option and port vocabulary) that both parsers read.
// 3: the rest builds texts around a known number n (4 bytes), with leading zeros and blanks, a
// prefix without "COM" and a tail after "(", and the number must come back out.
//
// Rules the references follow: an integer is leading blanks, an optional sign, then decimal digits
// or "$"/"0x" and hexadecimal digits, nothing else, within the 32-bit signed range. The period is
// the integer strictly between the first "(" and the first ")", 1000 when either is missing,
// ")" comes first or the text is no integer, and at least 1. The port number is the integer after
// the first "COM" up to the first "(" behind it, 0 when there is no "COM" or no integer.

#include "FuzzCheck.h"
#include "FuzzText.h"
#include "link/OptionText.h"
#include "platform/ports/PortNumbers.h"
#include "platform/text/IntText.h"

#include <QString>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using U16 = std::u16string;

int DigitValue(char16_t c, int base) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::optional<int> RefInteger(const U16& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return std::nullopt;
    // Leading zeros do not count towards the size; more than 10 significant digits never fit.
    unsigned long long magnitude = 0;
    size_t significant = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0) return std::nullopt;
        if (magnitude == 0 && d == 0) continue;
        if (++significant > 10) return std::nullopt;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

int RefPeriod(const U16& text) {
    const size_t open = text.find(u'(');
    const size_t close = text.find(u')');
    if (open == U16::npos || close == U16::npos || close < open) return 1000;
    const int period = RefInteger(text.substr(open + 1, close - open - 1)).value_or(1000);
    return period < 1 ? 1 : period;
}

int RefPort(const U16& text) {
    const size_t com = text.find(u"COM");
    if (com == U16::npos) return 0;
    U16 rest = text.substr(com + 3);
    const size_t paren = rest.find(u'(');
    if (paren != U16::npos) rest.resize(paren);
    return RefInteger(rest).value_or(0);
}

const char16_t* const kWords[] = {
    u"(",        u")",        u"[1]",         u"[",
    u"]",        u"COM",      u"CO",          u"M",
    u"com",      u" ",        u"-",           u"+",
    u"$",        u"0x",       u"0X",          u"x",
    u"0",        u"1",        u"7",           u"9",
    u"12",       u"100",      u"1000",        u"a",
    u"F",        u"g",        u"2147483647",  u"2147483648",
    u"80000000", u"FFFFFFFF", u"00000000000", u"\\Device\\Serial",
    u"wait",     u"\u0660",   u"\uFF11",      u"\t",
    u".",        u"e",
};

void CheckText(const QString& text) {
    const U16 u = ToU16(text);
    const int period = PeriodFromOptionText(text);
    if (period != RefPeriod(u)) {
        std::fprintf(stderr, "option text \"%s\": period %d, expected %d\n", FuzzShow(text).c_str(), period,
                     RefPeriod(u));
        FUZZ_CHECK(period == RefPeriod(u));
    }
    FUZZ_CHECK(period >= 1);
    const int port = PortNumberFromText(text);
    if (port != RefPort(u)) {
        std::fprintf(stderr, "port text \"%s\": port %d, expected %d\n", FuzzShow(text).c_str(), port,
                     RefPort(u));
        FUZZ_CHECK(port == RefPort(u));
    }
    if (!text.contains(QStringLiteral("COM"))) FUZZ_CHECK(port == 0);
    const std::optional<int> asInteger = RefInteger(u);
    FUZZ_CHECK(StrToIntDef(text, -7) == asInteger.value_or(-7));
    FUZZ_CHECK(StrToIntDef(text, 12345) == asInteger.value_or(12345));
}

// Texts around a known number: the number has to come back out.
void CheckRoundTrip(const uint8_t* data, size_t size) {
    if (size < 6) return;
    const uint32_t raw = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const int n = static_cast<int>(raw & 0x7FFFFFFFu);
    const int zeros = data[4] & 3;
    const int blanks = (data[4] >> 2) & 3;
    const size_t prefixLength = std::min<size_t>((data[4] >> 4) & 7, size - 6);
    QString prefix = AnsiDecode(QByteArrayView(data + 6, static_cast<qsizetype>(prefixLength)));
    prefix.replace(QLatin1Char('C'), QLatin1Char('c')); // no "COM" before the one that counts
    const QString tail =
        AnsiDecode(QByteArrayView(data + 6 + prefixLength, static_cast<qsizetype>(size - 6 - prefixLength)));
    const QString digits = QString(zeros, QLatin1Char('0')) + QString::number(n);
    const QString lead(blanks, QLatin1Char(' '));

    const QString portText = prefix + QStringLiteral("COM") + lead + digits;
    FUZZ_CHECK(PortNumberFromText(portText) == n);
    const QString portEntry = portText + QLatin1Char('(') + tail;
    if (PortNumberFromText(portEntry) != n) {
        std::fprintf(stderr, "port text \"%s\": port %d, expected %d\n", FuzzShow(portEntry).c_str(),
                     PortNumberFromText(portEntry), n);
        FUZZ_CHECK(PortNumberFromText(portEntry) == n);
    }
    const QString hexEntry = prefix + QStringLiteral("COM") + lead + QStringLiteral("$") +
                             QString::number(n, 16).toUpper() + QLatin1Char('(') + tail;
    FUZZ_CHECK(PortNumberFromText(hexEntry) == n);

    const bool negative = data[5] & 1;
    const QString option = QStringLiteral("[1](") + lead + (negative ? QStringLiteral("-") : QString()) +
                           digits + QLatin1Char(')') + tail;
    const int expectedPeriod = negative || n < 1 ? 1 : n;
    FUZZ_CHECK(PeriodFromOptionText(option) == expectedPeriod);
    CheckText(portEntry);
    CheckText(option);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    switch (data[0] % 4) {
    case 0:
        CheckText(AnsiDecode(QByteArrayView(rest, static_cast<qsizetype>(restSize))));
        break;
    case 1:
        CheckText(Utf16Text(rest, restSize));
        break;
    case 2:
        CheckText(TokenText(rest, restSize, kWords));
        break;
    default:
        CheckRoundTrip(rest, restSize);
        break;
    }
    return 0;
}
