#include "platform/text/IntText.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

TEST(IntText, StrToIntDefTakesDecimalOrHexWithinInt) {
    const struct {
        const char16_t* text;
        int value;
    } cases[] = {
        {u"42", 42},
        {u"  42", 42},
        {u"42 ", -1},
        {u"-7", -7},
        {u"+7", 7},
        {u"$1F", 31},
        {u"0x1f", 31},
        {u"0X10", 16},
        {u"2147483647", 2147483647},
        {u"-2147483648", -2147483647 - 1},
        {u"2147483648", -1},
        {u"", -1},
        {u"-", -1},
        {u"$", -1},
        {u"1e3", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntDef(c.text, -1), c.value) << QString::fromUtf16(c.text).toStdString();
}

} // namespace
