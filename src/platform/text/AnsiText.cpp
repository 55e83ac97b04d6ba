#include "platform/text/AnsiText.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <array>
#endif

#ifdef _WIN32

QString AnsiDecode(QByteArrayView bytes) {
    if (bytes.isEmpty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    // The source size was passed explicitly, so the measured length counts no terminator and the
    // string can be allocated to exactly that size.
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(text.data()), length);
    return text;
}

QByteArray AnsiEncode(QStringView original) {
    if (original.isEmpty()) return {};
    // A character beyond the 16-bit plane has no form in an ANSI code page: one '?' for it, as
    // for every other such character (some conversions would give one for each half).
    QString text;
    text.reserve(original.size());
    for (qsizetype i = 0; i < original.size(); ++i) {
        if (original[i].isHighSurrogate() && i + 1 < original.size() && original[i + 1].isLowSurrogate()) {
            text.append(u'?');
            ++i;
        } else {
            text.append(original[i]);
        }
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = static_cast<int>(text.size());
    // The code page's default character stands in for anything it cannot represent; without
    // WC_NO_BEST_FIT_CHARS Windows would send a look-alike instead ("A" for "\u0100").
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    QByteArray bytes(length, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

#else

namespace {

// Windows-1252 in the range 0x80..0x9F; everything else matches Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

char16_t DecodeByte(unsigned char byte) {
    // The table is indexed from 0x80: byte 0x80 takes entry 0, U+20AC, and byte 0x9F takes entry
    // 31, U+0178.
    if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
    return byte;
}

// The byte for one UTF-16 code unit, or '?' when the code page has none.
char EncodeUnit(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
    // A match at index i is byte 0x80 + i, so U+2122 at index 25 gives 0x99. U+0080 is not in the
    // table and ends as '?'.
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit) return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QString AnsiDecode(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(DecodeByte(static_cast<unsigned char>(byte)));
    return text;
}

QByteArray AnsiEncode(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        // Both halves are consumed together, otherwise each would give its own '?'. A lone
        // surrogate goes on to EncodeUnit, which finds no byte for it and also gives one '?'.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes.append('?');
            ++i;
            continue;
        }
        bytes.append(EncodeUnit(unit.unicode()));
    }
    return bytes;
}

#endif
