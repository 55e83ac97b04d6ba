/*
 * Checks the conversion between single-byte ANSI text and QString from three sides: a round trip
 * over all 256 byte values, fixed pairs tested in both directions, and text that the code page
 * can't hold.
 */
#include "QtPrinters.h"
#include "platform/text/AnsiText.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiText, EveryByteSurvivesDecodeAndEncode) {
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all.append(static_cast<char>(byte));

    const QString text = AnsiDecode(all);
    // One code unit for each byte; a decoder that merged or dropped bytes would fail here.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(AnsiEncode(text), all);
}

TEST(AnsiText, KnownMappings) {
    struct Case {
        unsigned char byte;
        char16_t unit;
    };
    // Bytes 81, 8D, 8F, 90 and 9D decode to the code points of the same number, which lets them
    // survive the round trip.
    const Case cases[] = {
        {0x41, u'A'},      {0x80, u'\u20AC'}, {0x8A, u'\u0160'}, {0x9F, u'\u0178'}, {0x81, u'\u0081'},
        {0x8D, u'\u008D'}, {0x8F, u'\u008F'}, {0x90, u'\u0090'}, {0x9D, u'\u009D'}, {0xA0, u'\u00A0'},
        {0xE4, u'\u00E4'}, {0xFF, u'\u00FF'}, {0x00, u'\0'},
    };
    for (const Case& c : cases) {
        // Built by count, so the zero byte is kept as content.
        const QByteArray byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(AnsiDecode(byte), QString(QChar(c.unit))) << "byte " << int(c.byte);
        EXPECT_EQ(AnsiEncode(QString(QChar(c.unit))), byte) << "byte " << int(c.byte);
    }
}

TEST(AnsiText, CharactersWithoutAFormBecomeQuestionMarks) {
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QString::fromUtf8("\u0100"), "?"},                    // Latin A with macron: not in the code page
        {QString::fromUtf8("x\u20ACy\u4E2Dz"), "x\x80y?z"},    // euro sign kept, CJK replaced
        {QString::fromUtf8("\U0001F600"), "?"},                // one code point, two code units
        {QString::fromUtf8("a\U0001F600\U00010348b"), "a??b"}, // two surrogate pairs
        {QString(QChar(0xD800)) + u'c', "?c"},                 // unpaired surrogate
        {QString(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnsiEncode(c.text), c.bytes) << c.text.toStdString();
}

} // namespace
