/*
 * Feeds listings of path and COM name into a PortTable and checks what its numbers then resolve
 * to. A listing arrives through a PortSource or is recorded directly, and each one replaces the
 * last. Numbers are resolved by PathOf or by the opener a table hands out, which is tried on
 * missing paths and on a real pseudo-terminal.
 */
#include "PtyPair.h"
#include "QtPrinters.h"
#include "platform/ports/PortTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Gives the same listing at every call, so the table's content depends on the test and not on the
// machine's ports.
class FixedSource : public PortSource {
public:
    explicit FixedSource(PortListing listing) : listing_(std::move(listing)) {}
    PortListing List() override { return listing_; }

private:
    PortListing listing_;
};

TEST(PortTable, RecordsTheLastListing) {
    PortTable table;
    FixedSource first(
        {PortListing::Ok, {{"/dev/ttyS0", "COM1"}, {"/dev/ttyUSB0", "COM4"}, {"/dev/odd", "not a port"}}});
    const PortListing listing = table.ListAndRecord(first);

    EXPECT_EQ(listing.values.size(), 3);
    // The caller gets all three values back, but "not a port" yields no number and stays out of
    // the table.
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.PathOf(1), QString("/dev/ttyS0"));
    EXPECT_EQ(table.PathOf(4), QString("/dev/ttyUSB0"));
    EXPECT_EQ(table.PathOf(2), std::nullopt);

    // A listing without values empties the table; COM1 from the earlier listing must not linger.
    FixedSource none({PortListing::NoValues, {}});
    table.ListAndRecord(none);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.PathOf(1), std::nullopt);
}

TEST(PortTable, EachTableOpensItsOwnNumbers) {
    // Two programs' worth of tables side by side: a number resolves only through the table whose
    // opener the component holds, and through what that table holds at the time of opening.
    PortTable first, second;
    first.Record({PortListing::Ok, {{"/nonexistent/first", "COM3"}}});
    second.Record({PortListing::Ok, {{"/nonexistent/second", "COM4"}}});
    const serial::DeviceOpener openFirst = first.Opener();

    serial::Opening opening = openFirst(3, {});
    EXPECT_EQ(opening.device, nullptr);
    // The path does not exist, so opening fails, and the failure text shows which path the number
    // resolved to.
    EXPECT_NE(opening.failure.find("/nonexistent/first"), std::string::npos) << opening.failure;
    opening = openFirst(4, {});
    EXPECT_EQ(opening.device, nullptr);
    EXPECT_EQ(opening.failure.find("/nonexistent/second"), std::string::npos) << opening.failure;

    // openFirst was taken before this recording, yet must use the new path: the opener looks the
    // number up when called.
    first.Record({PortListing::Ok, {{"/nonexistent/later", "COM3"}}});
    opening = openFirst(3, {});
    EXPECT_EQ(opening.device, nullptr);
    EXPECT_NE(opening.failure.find("/nonexistent/later"), std::string::npos) << opening.failure;
}

TEST(PortTable, OpenerOpensThePathOfTheNumber) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortTable table;
    table.Record({PortListing::Ok, {{QString::fromStdString(pty.SlavePath()), "COM9"}}});
    const serial::Opening opening = table.Opener()(9, {});
    // An ASSERT, since the Close() below would dereference a null device.
    ASSERT_NE(opening.device, nullptr) << opening.failure;
    opening.device->Close();
}

} // namespace
