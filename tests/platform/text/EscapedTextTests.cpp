#include <QString>
#include <gtest/gtest.h>
#include <utility>

#include "platform/text/EscapedText.h"

namespace {

TEST(EscapedText, ShowsEveryControlCharacterAsAnEscape) {
    const std::pair<QString, QString> cases[] = {
        {"plain COM3=/dev/ttyUSB0", "plain COM3=/dev/ttyUSB0"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {QString("\x1b[2J"), "\\e[2J"},
        {QString(QChar(0)) + QChar(7) + QChar(0x7f) + QChar(0x9b), "\\x00\\x07\\x7f\\x9b"},
        {QString(QChar(0x2028)) + QChar(0x2029), "\\u2028\\u2029"},
        {"back\\slash", "back\\\\slash"},
        {QString::fromUtf8("Größe €"), QString::fromUtf8("Größe €")},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(EscapedText(in), out) << in.toStdString();
        for (const QChar c : EscapedText(in))
            EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
                << in.toStdString();
    }
}

} // namespace
