#include "QtPrinters.h"

#include <gtest/gtest.h>

#include "platform/text/ArgumentFault.h"

namespace {

// Which argument Qt's parser first cannot take, and what the parser holds afterwards: the values
// of the arguments before it.
TEST(ArgumentFault, FindsTheFirstArgumentQtsParserCannotTake) {
    struct Case {
        QStringList args; // without the program name
        bool takesOtherArguments;
        ArgumentFault::Kind kind;
        qsizetype index;      // counting the program name
        QStringList values{}; // of --value, as the parser holds them afterwards
        QStringList others{};
    };
    using K = ArgumentFault::Kind;
    const Case cases[] = {
        {{}, false, K::None, -1},
        {{"--value", "a", "-flag", "--value=b"}, false, K::None, -1, {"a", "b"}},
        // A value after a blank is taken whatever it looks like, "--" included.
        {{"--value", "--bogus", "--value", "--"}, false, K::None, -1, {"--bogus", "--"}},
        {{"x", "--value", "a", "y"}, true, K::None, -1, {"a"}, {"x", "y"}},
        {{"--", "--flag"}, true, K::None, -1, {}, {"--flag"}},
        {{"--value", "a", "--bogus", "--other", "--value", "b"}, false, K::Unknown, 3, {"a"}},
        {{"--value", "a", "-flag=1", "--bogus"}, false, K::Unknown, 3, {"a"}},
        {{"--value", "a", "x", "--bogus"}, false, K::Unknown, 3, {"a"}},
        {{"--value", "a", "--", "x"}, false, K::Unknown, 3, {"a"}},
        {{"--"}, false, K::Unknown, 1},
        {{"--value", "a", "--flag", "--value"}, false, K::MissingValue, 4, {"a"}},
        {{"--value"}, true, K::MissingValue, 1},
    };
    for (const Case& c : cases) {
        QCommandLineParser parser;
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({{"flag", {}}, {"value", {}, "V"}});
        const ArgumentFault fault =
            ParseUpToFirstFault(parser, QStringList{"program"} + c.args, c.takesOtherArguments);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(fault.kind, c.kind) << what;
        EXPECT_EQ(fault.index, c.index) << what;
        EXPECT_EQ(parser.values("value"), c.values) << what;
        EXPECT_EQ(parser.positionalArguments(), c.others) << what;
    }
}

} // namespace
