// How many devices one run can hold: the limits checked before any device starts, and the run that
// is refused with what to do instead of failing device by device.

#include <QProcess>
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "cli/ProcessLimits.h"

namespace {

TEST(ProcessLimits, SaysWhichLimitIsTooSmallForTheDevices) {
    struct Case {
        const char* what;
        ProcessRoom room;
        int devices;
        int simulated;
        const char* says; // empty: they fit
    };
    const Case cases[] = {
        {"plenty", {20000, 100000, 4000}, 1000, 1000, ""},
        {"limits not known", {-1, -1, -1}, 1000, 1000, ""},
        {"the default 1024 descriptors hold about eighty", {1024, -1, -1}, 80, 80, ""},
        {"but not a hundred", {1024, -1, -1}, 100, 100, "ulimit -n"},
        {"descriptors", {1024, -1, -1}, 1000, 1000, "ulimit -n"},
        {"threads", {20000, 2000, -1}, 1000, 0, "ulimit -u"},
        {"pseudo-terminals", {20000, -1, 900}, 1000, 1000, "pty/max"},
        {"real ports need no pseudo-terminal", {20000, -1, 0}, 1000, 0, ""},
    };
    for (const Case& c : cases) {
        const std::optional<QString> shortfall = RoomShortfall(c.room, c.devices, c.simulated);
        if (*c.says == '\0') {
            EXPECT_FALSE(shortfall) << c.what << ": " << shortfall.value_or(QString()).toStdString();
        } else {
            ASSERT_TRUE(shortfall) << c.what;
            EXPECT_TRUE(shortfall->contains(QString::fromLatin1(c.says)))
                << c.what << ": " << shortfall->toStdString();
            EXPECT_TRUE(shortfall->startsWith(QStringLiteral("%1 ").arg(c.devices)))
                << shortfall->toStdString();
        }
    }
}

// A run with too few descriptors for its simulated devices is refused before any starts, with the
// limit named; the same run with fewer devices goes through.
TEST(ProcessLimits, ARunTooBigForTheDescriptorLimitIsRefusedUpFront) {
    const auto run = [](int devices) {
        QProcess p;
        p.start(QStringLiteral("/bin/sh"),
                {"-c", "ulimit -n 256 && exec \"$0\" --simulate \"$1\" dir --json",
                 QStringLiteral(TESSARO_UPDATE_PROGRAM), QString::number(devices)});
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_tuple(p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError());
    };
    const auto [refused, refusedOut, refusedErr] = run(500);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(refusedOut.isEmpty()) << refusedOut.toStdString();
    EXPECT_TRUE(refusedErr.contains("500 devices at once need about") && refusedErr.contains("ulimit -n"))
        << refusedErr.toStdString();
    const auto [fits, fitsOut, fitsErr] = run(8);
    EXPECT_EQ(fits, 0) << fitsErr.toStdString();
    EXPECT_EQ(fitsOut.count("\"result\":\"listed\""), 8) << fitsOut.toStdString();
}

} // namespace
