/*
 * Checks how a "COMn=path" argument is split into number and path, and how a port listing ends up
 * in the process-wide table that maps numbers to paths. A stub source hands a fixed listing to
 * ListAndRecord, which returns it whole and stores the usable entries. Each recording replaces the
 * one before.
 */
#include "platform/ports/PortTable.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(PortTable, ParsePortArgument) {
    struct Case {
        const char* argument;
        std::optional<std::pair<int, QString>> expected;
    };
    // The number must be 1 to 255 in plain digits: no sign, blank or leading zero. The prefix is
    // upper case and the path may not be empty.
    const Case cases[] = {
        {"COM1=/dev/ttyUSB0", std::pair{1, QString("/dev/ttyUSB0")}},
        {"COM255=/dev/pts/3", std::pair{255, QString("/dev/pts/3")}},
        {"COM12=/tmp/a=b", std::pair{12, QString("/tmp/a=b")}}, // split at the first "="
        {"COM0=/dev/x", std::nullopt},
        {"COM256=/dev/x", std::nullopt},
        {"COM07=/dev/x", std::nullopt},
        {"COM-1=/dev/x", std::nullopt},
        {"COM+1=/dev/x", std::nullopt},
        {"COM 1=/dev/x", std::nullopt},
        {"COM=/dev/x", std::nullopt},
        {"com1=/dev/x", std::nullopt},
        {"COM1=", std::nullopt},
        {"COM1", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePortArgument(QString::fromUtf8(c.argument)), c.expected) << c.argument;
    }
}

class FixedSource : public PortSource {
public:
    explicit FixedSource(PortListing listing) : FListing(std::move(listing)) {}
    PortListing list() override { return FListing; }

private:
    PortListing FListing;
};

TEST(PortTable, RecordsTheLastListing) {
    PortTable& table = PortTable::Global();
    // "not a port" yields no number, so the listing keeps 3 values while the table counts 2.
    FixedSource first(
        {PortListing::Ok, {{"/dev/ttyS0", "COM1"}, {"/dev/ttyUSB0", "COM4"}, {"/dev/odd", "not a port"}}});
    const PortListing listing = ListAndRecord(first);

    EXPECT_EQ(listing.values.size(), 3);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.PathOf(1), QString("/dev/ttyS0"));
    EXPECT_EQ(table.PathOf(4), QString("/dev/ttyUSB0"));
    EXPECT_EQ(table.PathOf(2), std::nullopt);

    // A listing without values must empty the table, or number 1 would still lead to the old path.
    FixedSource none({PortListing::NoValues, {}});
    ListAndRecord(none);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.PathOf(1), std::nullopt);
}

} // namespace
