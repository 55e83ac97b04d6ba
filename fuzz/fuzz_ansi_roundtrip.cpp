// ANSI code page conversion (Windows-1252 away from Windows).
//
// Input: any bytes. They are decoded and encoded again, and, read as UTF-16 code units
// (little-endian pairs, an odd last byte left out), encoded as text.
//
// Properties: decoding gives one character per byte, as the Windows-1252 table below says (the five
// bytes the code page leaves open give the C1 control of the same number), never a surrogate, and
// encoding gives back every byte unchanged; encoding any text gives one byte per code point (a
// valid surrogate pair is one code point, a lone surrogate one of its own): the table's byte for a
// character that has one, "?" for everything else.

#include "FuzzCheck.h"
#include "FuzzText.h"
#include "platform/text/AnsiText.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Windows-1252 at 0x80..0x9F; every other byte is the Latin-1 character of the same number.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t RefDecode(uint8_t byte) {
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte;
}

// The byte whose character is `unit`, or -1 when the code page has none.
int RefEncode(char16_t unit) {
    for (int b = 0; b < 256; ++b)
        if (RefDecode(static_cast<uint8_t>(b)) == unit) return b;
    return -1;
}

// RefEncode for every code unit, built once.
struct EncodeTable {
    std::array<int16_t, 65536> byteOf{};
    EncodeTable() {
        byteOf.fill(-1);
        for (int b = 0; b < 256; ++b)
            byteOf[RefDecode(static_cast<uint8_t>(b))] = static_cast<int16_t>(b);
        for (int b = 0; b < 256; ++b)
            FUZZ_CHECK(RefEncode(RefDecode(static_cast<uint8_t>(b))) == b); // the table is one-to-one
    }
};

const EncodeTable& Table() {
    static const EncodeTable table;
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));

    // Bytes -> text -> bytes.
    const QString decoded = AnsiDecode(bytes);
    FUZZ_CHECK(decoded.size() == static_cast<qsizetype>(size));
    for (size_t i = 0; i < size; ++i) {
        const QChar c = decoded[static_cast<qsizetype>(i)];
        FUZZ_CHECK(!c.isSurrogate());
        FUZZ_CHECK(c.unicode() == RefDecode(data[i]));
    }
    const QByteArray encoded = AnsiEncode(decoded);
    FUZZ_CHECK(encoded == bytes);

    // Text -> bytes: one byte per code point.
    const QString text = Utf16Text(data, size);
    const QByteArray out = AnsiEncode(text);
    qsizetype o = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++o) {
        FUZZ_CHECK(o < out.size());
        const QChar unit = text[i];
        const uint8_t byte = static_cast<uint8_t>(out[o]);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            FUZZ_CHECK(byte == '?');
            ++i;
            continue;
        }
        const int expected = Table().byteOf[unit.unicode()];
        FUZZ_CHECK(byte == (expected < 0 ? '?' : expected));
    }
    FUZZ_CHECK(o == out.size());
    // Whatever the encoder produced decodes to the characters it stands for, "?" included.
    const QString back = AnsiDecode(out);
    FUZZ_CHECK(AnsiEncode(back) == out);
    return 0;
}
