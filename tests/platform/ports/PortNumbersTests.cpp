/*
 * Checks how port numbers, COM names and typed text turn into one another. A command-line argument
 * is parsed strictly, giving a number and path or nullopt, while box text is read leniently and
 * gives a plain int. The remaining tests cover picking an unused number and the platform-dependent
 * answer to ports named on the command line.
 */
#include "QtPrinters.h"
#include "platform/ports/PortNumbers.h"
#include "platform/ports/SystemPortSource.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(PortNumbers, NameAndNumberRoundTrip) {
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n)
        EXPECT_EQ(PortNumberFromName(PortName(n)), n);
    // The loop above would pass with any reversible spelling, so this literal pins the real one.
    EXPECT_EQ(PortName(12), QStringLiteral("COM12"));
}

TEST(PortNumbers, ParsePortArgument) {
    struct Case {
        const char* argument;
        // nullopt means the argument is refused as a whole. COM07 is refused although 7 is in
        // range, so a leading zero gives no second spelling of COM7.
        std::optional<std::pair<int, QString>> expected;
    };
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

TEST(PortNumbers, BoxTextNumberFollowsTheFirstComUpToAParenthesis) {
    // 0 stands both for text without a number and for a literal COM0. The result is not
    // range-checked: "COM-2" gives -2, so a caller has to test the range itself.
    const struct {
        const char16_t* text;
        int port;
    } cases[] = {
        {u"COM12(\\Device\\Serial11)", 12},
        {u"COM7", 7},
        {u"COM1", 1},
        {u"COM12", 12},
        {u"COM", 0},
        {u"COMx", 0},
        {u"com5", 0},
        {u"COM0", 0},
        {u"COM3(/dev/ttyUSB0)", 3},
        {u"xxCOM4", 4},
        {u"COM 9", 9},
        {u"COM-2", -2},
        {u"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortNumberFromText(c.text), c.port) << QString::fromUtf16(c.text).toStdString();
}

TEST(PortNumbers, LowestFreeNumberIsTheFirstUnusedFrom1To255) {
    EXPECT_EQ(LowestFreePortNumber({}), 1);
    // The gap at 3 is filled; the answer is not the highest used number plus one, which would be
    // 5.
    EXPECT_EQ(LowestFreePortNumber({1, 2, 4}), 3);
    QList<int> all;
    for (int n = 1; n <= 255; ++n)
        all << n;
    EXPECT_EQ(LowestFreePortNumber(all), std::nullopt);
    // With 1 to 254 taken, the last number must still be handed out, which guards the upper bound
    // against an off-by-one.
    all.removeOne(255);
    EXPECT_EQ(LowestFreePortNumber(all), 255);
}

// Ports named on the command line are taken where the system can have them and refused where it
// cannot (Windows lists its ports in the registry): never ignored.
TEST(PortNumbers, PortsNamedOnTheCommandLineAreTakenOrRefusedNeverIgnored) {
    EXPECT_TRUE(CommandLinePortsFault({}).isEmpty());
    const QString fault = CommandLinePortsFault({{7, QStringLiteral("/dev/ttyUSB0")}});
#ifdef _WIN32
    EXPECT_TRUE(fault.startsWith(QStringLiteral("--port is not for Windows"))) << fault.toStdString();
    EXPECT_TRUE(fault.contains(QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"))) << fault.toStdString();
#else
    EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
#endif
}

} // namespace
