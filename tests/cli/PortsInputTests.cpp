// The ports of a list on standard input (PORT "-") and where they go among the arguments.

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include "cli/PortsInput.h"

namespace {

TEST(PortList, LinesOfStandardInputTakeThePlaceOfTheDash) {
    const QByteArray input = "# line 3\r\nCOM3\n\n   /dev/ttyUSB0  \r\n#COM9\n/dev/serial/by-id/usb-X if00";
    EXPECT_EQ(PortsFromLines(input), (QStringList{"COM3", "/dev/ttyUSB0", "/dev/serial/by-id/usb-X if00"}));
    QString error;
    EXPECT_EQ(ExpandPortArguments({"COM1", "-", "COM2"}, "COM3\nCOM4\n", &error),
              (QStringList{"COM1", "COM3", "COM4", "COM2"}));
    EXPECT_EQ(error, "");
    EXPECT_EQ(ExpandPortArguments({"-"}, "", &error), QStringList{});
    EXPECT_EQ(error, "");
    // A port on the list and among the arguments is given twice.
    EXPECT_EQ(ExpandPortArguments({"COM3", "-"}, "COM4\nCOM3\n", &error), QStringList{});
    EXPECT_EQ(error, "port \"COM3\" is given twice");
}

} // namespace
