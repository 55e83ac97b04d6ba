/*
 * Builds a small imitation of the sysfs tty class folder in a temporary directory and checks which
 * ports are listed from it, in what order and under which COM numbers. Each test fills the folder
 * first and then lists, because the source reads what is on disk. Entries given on the command
 * line keep their numbers, and scanned ports take the free ones.
 */
#include "ports/SysfsPortSource.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Stands outside the unnamed namespace so that GoogleTest finds it by the argument's type and
// prints readable values when a comparison fails.
void PrintTo(const PortValue& value, std::ostream* out) {
    *out << value.name.toStdString() << " = " << value.data.toStdString();
}

namespace {

// A sysfs tty class folder in a temporary directory.
class FakeSysfs {
public:
    // ASSERT_TRUE returns from the function it is in, which a constructor does not allow, hence
    // EXPECT_TRUE.
    FakeSysfs() { EXPECT_TRUE(FDir.isValid()); }

    QString root() const { return FDir.filePath(QStringLiteral("class/tty")); }

    // A tty with a device behind it; the device is a folder, or a link to one as in the kernel's tree.
    void addPort(const QString& name, bool deviceAsLink = false) {
        // The tty's own folder has to exist before a link can be made in it.
        addTty(name);
        const QString device = root() + u'/' + name + QStringLiteral("/device");
        if (deviceAsLink) {
            const QString target = FDir.filePath(QStringLiteral("devices/") + name);
            ASSERT_TRUE(QDir().mkpath(target));
            ASSERT_TRUE(QFile::link(target, device));
        } else {
            ASSERT_TRUE(QDir().mkpath(device));
        }
    }

    void addTty(const QString& name) { ASSERT_TRUE(QDir().mkpath(root() + u'/' + name)); }

    // Call this after addPort or addTty, since opening a file does not create its folder. The file
    // is closed on return, so the text is on disk before a source reads it.
    void setType(const QString& name, const QByteArray& type) {
        QFile file(root() + u'/' + name + QStringLiteral("/type"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(type);
    }

private:
    QTemporaryDir FDir;
};

// Each pair is the device path, then the COM name.
QList<PortValue> Values(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QList<PortValue> values;
    for (const auto& [name, data] : pairs)
        values.append({QString::fromUtf8(name), QString::fromUtf8(data)});
    return values;
}

// Numbers 2 and 9 are taken by the command line, so the scanned ports get 1, 3, 4, 5, 6, 7, 8 and
// 10. ttyS1 is dropped before numbering and uses none up. ttyS10 follows ttyS2 because the digits
// are compared as a number, not as text.
TEST(SysfsPortSource, ListsRealPortsInFamilyOrderWithCommandLineEntriesLast) {
    FakeSysfs sysfs;
    sysfs.addPort("ttyS0");
    sysfs.setType("ttyS0", "4\n");
    sysfs.addPort("ttyS1"); // phantom 8250 port
    sysfs.setType("ttyS1", "0\n");
    sysfs.addPort("ttyS2"); // no type attribute: kept
    sysfs.addPort("ttyS10");
    sysfs.setType("ttyS10", "4\n");
    sysfs.addPort("ttyUSB1", true);
    sysfs.addPort("ttyUSB0", true);
    sysfs.setType("ttyUSB0", "0\n"); // only legacy ports are judged by their type
    sysfs.addPort("ttyACM0", true);
    sysfs.addPort("ttyAMA0");
    sysfs.addPort("rfcomm0");
    sysfs.addTty("tty0"); // virtual terminals and the console have no device
    sysfs.addTty("console");
    sysfs.addTty("ptmx");

    SysfsPortSource source(sysfs.root(), "/dev", {{2, "/dev/pts/7"}, {9, "/tmp/sim-port"}});
    const PortListing listing = source.list();

    EXPECT_EQ(listing.status, PortListing::Ok);
    EXPECT_EQ(listing.values, Values({
                                  {"/dev/ttyS0", "COM1"},
                                  {"/dev/ttyS2", "COM3"},
                                  {"/dev/ttyS10", "COM4"},
                                  {"/dev/ttyUSB0", "COM5"},
                                  {"/dev/ttyUSB1", "COM6"},
                                  {"/dev/ttyACM0", "COM7"},
                                  {"/dev/rfcomm0", "COM8"},
                                  {"/dev/ttyAMA0", "COM10"},
                                  {"/dev/pts/7", "COM2"},
                                  {"/tmp/sim-port", "COM9"},
                              }));
}

// ttyUSB1 appears once, under its given number 1, and ttyUSB0 moves on to 2, the lowest number
// left.
TEST(SysfsPortSource, CommandLineEntryNamingAScannedPortReplacesIt) {
    FakeSysfs sysfs;
    sysfs.addPort("ttyUSB0");
    sysfs.addPort("ttyUSB1");

    SysfsPortSource source(sysfs.root(), "/dev", {{1, "/dev/ttyUSB1"}});
    EXPECT_EQ(source.list().values, Values({{"/dev/ttyUSB0", "COM2"}, {"/dev/ttyUSB1", "COM1"}}));
}

TEST(SysfsPortSource, PortsBeyondNumber255AreLeftOut) {
    FakeSysfs sysfs;
    sysfs.addPort("ttyUSB0");
    sysfs.addPort("ttyUSB1");
    QList<SysfsPortSource::FixedEntry> fixed;
    // Taking 1 to 254 leaves just 255. ttyUSB0 gets it and ttyUSB1 finds no number, so 254 + 1 =
    // 255 values remain.
    for (int n = 1; n <= 254; ++n)
        fixed.append({n, QStringLiteral("/tmp/p%1").arg(n)});

    const PortListing listing = SysfsPortSource(sysfs.root(), "/dev", fixed).list();
    // Stops the test here on a wrong size, since front() must not be called on an empty list.
    ASSERT_EQ(listing.values.size(), 255);
    EXPECT_EQ(listing.values.front(), (PortValue{"/dev/ttyUSB0", "COM255"}));
}

TEST(SysfsPortSource, Failures) {
    FakeSysfs sysfs;
    const QString missing = sysfs.root() + QStringLiteral("/nowhere");

    EXPECT_EQ(SysfsPortSource(missing).list().status, PortListing::KeyNotOpened);

    // This also creates the class folder, so the next listing can read it but finds no tty with a
    // device: NoValues instead of KeyNotOpened.
    sysfs.addTty("tty0");
    sysfs.addTty("console");
    const PortListing empty = SysfsPortSource(sysfs.root()).list();
    EXPECT_EQ(empty.status, PortListing::NoValues);
    EXPECT_TRUE(empty.values.isEmpty());

    // Ports given on the command line are listed even where sysfs cannot be read.
    const PortListing fixedOnly = SysfsPortSource(missing, "/dev", {{3, "/dev/pts/2"}}).list();
    EXPECT_EQ(fixedOnly.status, PortListing::Ok);
    EXPECT_EQ(fixedOnly.values, Values({{"/dev/pts/2", "COM3"}}));
}

} // namespace
