#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "platform/text/AlignedColumns.h"

namespace {

TEST(AlignedColumns, EachColumnAsWideAsItsWidestCellTheLastAsItIs) {
    const QString table = AlignedColumns(
        {{"PORT", "RESULT", "NOTE"}, {"COM12", "accepted", ""}, {"-", "no-answer", "no answer to VR"}});
    EXPECT_EQ(table, QStringLiteral("PORT   RESULT     NOTE\n"
                                    "COM12  accepted\n" // no blanks left at its end
                                    "-      no-answer  no answer to VR\n"));
    EXPECT_EQ(AlignedColumns({}), QString());
}

} // namespace
