#include "PtyPair.h"
#include "QtPrinters.h"
#include "platform/ports/PortTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

class FixedSource : public PortSource {
public:
    explicit FixedSource(PortListing listing) : FListing(std::move(listing)) {}
    PortListing list() override { return FListing; }

private:
    PortListing FListing;
};

TEST(PortTable, RecordsTheLastListing) {
    PortTable table;
    FixedSource first(
        {PortListing::Ok, {{"/dev/ttyS0", "COM1"}, {"/dev/ttyUSB0", "COM4"}, {"/dev/odd", "not a port"}}});
    const PortListing listing = table.ListAndRecord(first);

    EXPECT_EQ(listing.values.size(), 3);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.PathOf(1), QString("/dev/ttyS0"));
    EXPECT_EQ(table.PathOf(4), QString("/dev/ttyUSB0"));
    EXPECT_EQ(table.PathOf(2), std::nullopt);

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

    EXPECT_EQ(serial::OpenDevice(openFirst, 3), nullptr);
    EXPECT_NE(serial::LastOpenFailure().find("/nonexistent/first"), std::string::npos)
        << serial::LastOpenFailure();
    EXPECT_EQ(serial::OpenDevice(openFirst, 4), nullptr);
    EXPECT_EQ(serial::LastOpenFailure().find("/nonexistent/second"), std::string::npos)
        << serial::LastOpenFailure();

    first.Record({PortListing::Ok, {{"/nonexistent/later", "COM3"}}});
    EXPECT_EQ(serial::OpenDevice(openFirst, 3), nullptr);
    EXPECT_NE(serial::LastOpenFailure().find("/nonexistent/later"), std::string::npos)
        << serial::LastOpenFailure();
}

TEST(PortTable, OpenerOpensThePathOfTheNumber) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortTable table;
    table.Record({PortListing::Ok, {{QString::fromStdString(pty.SlavePath()), "COM9"}}});
    const serial::SerialDevicePtr device = serial::OpenDevice(table.Opener(), 9);
    ASSERT_NE(device, nullptr) << serial::LastOpenFailure();
    device->Close();
}

} // namespace
