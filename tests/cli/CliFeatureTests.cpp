// tessaro-update's ports from standard input, file names and per-device output, run as a program
// against simulated devices on real pseudo-terminals.

#include <QJsonArray>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CliProcess.h"
#include "sim/TessaroSim.h"

namespace {

std::unique_ptr<sim::TessaroSim> StartDevice(sim::SimOptions options = {}) {
    auto device = std::make_unique<sim::TessaroSim>(std::move(options));
    std::string error;
    EXPECT_TRUE(device->start(&error)) << error;
    return device;
}

QString PathOf(const sim::TessaroSim& device) {
    return QString::fromStdString(device.slavePath());
}

// PORT "-": the ports one per line on standard input, in the place of the "-", comments and blank
// lines skipped.
TEST(TessaroUpdateInput, PortsComeFromStandardInputInTheirOrder) {
    auto first = StartDevice();
    auto second = StartDevice();
    auto third = StartDevice();
    const QByteArray list = "# line 4\r\n  COM180\r\n\n" + PathOf(*second).toLocal8Bit() + "\n";
    const CliResult r =
        CliProcess({"dir", "--json", "--port", "COM180=" + PathOf(*first), "-", PathOf(*third)}, list).Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_EQ(r.json.size(), 3) << r.out.constData();
    EXPECT_EQ(r.json[0]["port"].toString(), "COM180");
    EXPECT_EQ(r.json[1]["path"].toString(), PathOf(*second));
    EXPECT_EQ(r.json[2]["path"].toString(), PathOf(*third));
    for (const QJsonObject& d : r.json)
        EXPECT_EQ(d["result"].toString(), "listed");

    // An empty list runs nothing; a port on the list and among the arguments is given twice, and a
    // line that is no port is named: each before any port is opened.
    const CliResult empty = CliProcess({"dir", "-"}, "# nothing today\n\n").Wait();
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.err.contains("no PORT came on standard input")) << empty.err.constData();
    const CliResult twice =
        CliProcess({"dir", PathOf(*first), "-"}, PathOf(*first).toLocal8Bit() + "\n").Wait();
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_TRUE(twice.err.contains("is given twice")) << twice.err.constData();
    const CliResult wrong = CliProcess({"dir", "-"}, "COM180\nttyUSB0\x1b[2J\n").Wait();
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains("\"ttyUSB0\\e[2J\" is neither COM<n> nor a device path"))
        << wrong.err.constData();
    // Only the listing run above reached the first device.
    EXPECT_EQ(first->transcript().receivedBytes(), "\r\nVR\r\nSD DIR\r\n\r\n");
}

// --file with the extension is the file; a name no device can list fails at once, before any port
// is opened (here: a device that would answer, and a port that does not exist).
TEST(TessaroUpdateInput, FileNameWithExtensionIsTakenAndANameThatCanNeverMatchFailsFirst) {
    auto device = StartDevice();
    const CliResult r =
        CliProcess({"update", "--yes", "--json", "--file", "1808D.KRV", PathOf(*device)}).Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_EQ(r.json.size(), 1);
    EXPECT_EQ(r.json[0]["result"].toString(), "accepted");
    EXPECT_EQ(r.json[0]["file"].toString(), "1808D   .KRV");
    EXPECT_EQ(device->transcript().commandTexts().back(), "");
    EXPECT_EQ(device->transcript().commandTexts().at(5), "SD UPD 1808D   .KRV");

    auto untouched = StartDevice();
    for (const char* name : {"1808D.krv", "README.TXT", "1808B", "1808DX.KRV.KRV"}) {
        const CliResult bad = CliProcess({"update", "--yes", "--json", "--file", name, PathOf(*untouched),
                                          "/dev/tessaro-update-test-no-such-port"})
                                  .Wait();
        EXPECT_EQ(bad.exitCode, 2) << name;
        EXPECT_TRUE(bad.out.isEmpty()) << name;
        EXPECT_TRUE(bad.err.contains(QByteArray("--file \"") + name + "\"")) << bad.err.constData();
    }
    EXPECT_TRUE(untouched->transcript().receivedBytes().empty());
}

} // namespace
