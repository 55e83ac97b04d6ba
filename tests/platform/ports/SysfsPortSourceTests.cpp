/*
 * Checks how serial ports are found in a sysfs tty class folder, numbered, merged with ports fixed
 * on the command line, and identified by their USB device. FakeSysfs builds the folder, the device
 * tree behind it and the /dev nodes in a temporary directory, and SysfsPortSource is pointed at
 * them. A test sets up the tree first, then calls List, and passes a listed value on to Identify
 * where the identity matters.
 */
#include "QtPrinters.h"
#include "platform/ports/SysfsPortSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Lets gtest print readable values when a comparison fails. It stands outside the unnamed
// namespace because gtest finds it by argument-dependent lookup, which would not search there.
void PrintTo(const PortValue& value, std::ostream* out) {
    *out << value.name.toStdString() << " = " << value.data.toStdString();
}

namespace {

// A sysfs tty class folder in a temporary directory.
class FakeSysfs {
public:
    FakeSysfs() { EXPECT_TRUE(dir_.isValid()); }

    QString Root() const { return dir_.filePath(QStringLiteral("class/tty")); }

    // A tty with a device behind it; the device is a folder, or a link to one as in the kernel's tree.
    void AddPort(const QString& name, bool deviceAsLink = false) {
        // Creates the class folder first; the link below could not be made without it.
        AddTty(name);
        const QString device = Root() + u'/' + name + QStringLiteral("/device");
        if (deviceAsLink) {
            const QString target = dir_.filePath(QStringLiteral("devices/") + name);
            ASSERT_TRUE(QDir().mkpath(target));
            ASSERT_TRUE(QFile::link(target, device));
        } else {
            ASSERT_TRUE(QDir().mkpath(device));
        }
    }

    void AddTty(const QString& name) { ASSERT_TRUE(QDir().mkpath(Root() + u'/' + name)); }

    // A tty whose device is `devicePath` under the fake devices tree, as the kernel links it.
    void AddPortAt(const QString& name, const QString& devicePath) {
        // For example, ttyACM0 at "pci0/usb1/1-2/1-2:1.0" gets a device link to that folder under
        // devices/. Write can then put attributes into the folders above it, where Identify looks
        // for them.
        AddTty(name);
        const QString target = dir_.filePath(QStringLiteral("devices/") + devicePath);
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(QFile::link(target, Root() + u'/' + name + QStringLiteral("/device")));
    }

    // A file in the fake tree (attributes, device nodes), its folders made as needed.
    void Write(const QString& path, const QByteArray& content) {
        const QString full = dir_.filePath(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The target is stored as given, so a relative one is resolved from the link's own folder and
    // not from the root of the fake tree.
    void Link(const QString& target, const QString& path) {
        const QString full = dir_.filePath(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).absolutePath()));
        ASSERT_TRUE(QFile::link(target, full));
    }

    QString Path(const QString& relative) const { return dir_.filePath(relative); }

    // The tty must have been added before, since opening a file for writing does not create its
    // folder.
    void SetType(const QString& name, const QByteArray& type) {
        QFile file(Root() + u'/' + name + QStringLiteral("/type"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(type);
    }

private:
    QTemporaryDir dir_;
};

// Keeps the order of the pairs; comparing with a listing therefore checks its order as well as its
// content.
QList<PortValue> Values(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QList<PortValue> values;
    for (const auto& [name, data] : pairs)
        values.append({QString::fromUtf8(name), QString::fromUtf8(data)});
    return values;
}

TEST(SysfsPortSource, ListsRealPortsInFamilyOrderWithCommandLineEntriesLast) {
    FakeSysfs sysfs;
    sysfs.AddPort("ttyS0");
    sysfs.SetType("ttyS0", "4\n");
    sysfs.AddPort("ttyS1"); // phantom 8250 port
    sysfs.SetType("ttyS1", "0\n");
    sysfs.AddPort("ttyS2"); // no type attribute: kept
    // Numbers in names are compared as numbers: ttyS10 must come after ttyS2, though as text it
    // would come before.
    sysfs.AddPort("ttyS10");
    sysfs.SetType("ttyS10", "4\n");
    // Added ahead of ttyUSB0, yet expected after it.
    sysfs.AddPort("ttyUSB1", true);
    sysfs.AddPort("ttyUSB0", true);
    sysfs.SetType("ttyUSB0", "0\n"); // only legacy ports are judged by their type
    sysfs.AddPort("ttyACM0", true);
    sysfs.AddPort("ttyAMA0");
    sysfs.AddPort("rfcomm0");
    sysfs.AddTty("tty0"); // virtual terminals and the console have no device
    sysfs.AddTty("console");
    sysfs.AddTty("ptmx");

    // The fixed entries claim 2 and 9 before any scanned port gets a number. The scanned ones then
    // take the lowest free numbers in listing order: ttyS0 gets 1, ttyS2 gets 3, and so on up to
    // rfcomm0 with 8, after which ttyAMA0 skips 9 and gets 10. The dropped ttyS1 uses up no
    // number.
    SysfsPortSource source(sysfs.Root(), "/dev", {{2, "/dev/pts/7"}, {9, "/tmp/sim-port"}});
    const PortListing listing = source.List();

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

TEST(SysfsPortSource, CommandLineEntryNamingAScannedPortReplacesIt) {
    FakeSysfs sysfs;
    sysfs.AddPort("ttyUSB0");
    sysfs.AddPort("ttyUSB1");

    // ttyUSB1 appears once, with the number given for it and in the place of the fixed entries at
    // the end. ttyUSB0 takes 2, as 1 is already claimed.
    SysfsPortSource source(sysfs.Root(), "/dev", {{1, "/dev/ttyUSB1"}});
    EXPECT_EQ(source.List().values, Values({{"/dev/ttyUSB0", "COM2"}, {"/dev/ttyUSB1", "COM1"}}));
}

TEST(SysfsPortSource, PortsBeyondNumber255AreLeftOut) {
    FakeSysfs sysfs;
    sysfs.AddPort("ttyUSB0");
    sysfs.AddPort("ttyUSB1");
    QList<SysfsPortSource::FixedEntry> fixed;
    // Takes 1 to 254, which leaves only 255. ttyUSB0 gets it, and ttyUSB1 finds no number and is
    // dropped, so the listing has 254 + 1 = 255 values.
    for (int n = 1; n <= 254; ++n)
        fixed.append({n, QStringLiteral("/tmp/p%1").arg(n)});

    const PortListing listing = SysfsPortSource(sysfs.Root(), "/dev", fixed).List();
    ASSERT_EQ(listing.values.size(), 255);
    EXPECT_EQ(listing.values.front(), (PortValue{"/dev/ttyUSB0", "COM255"}));
}

TEST(SysfsPortSource, Failures) {
    FakeSysfs sysfs;
    // This folder is never created, so it stays unreadable even after ttys are added beside it.
    const QString missing = sysfs.Root() + QStringLiteral("/nowhere");

    EXPECT_EQ(SysfsPortSource(missing).List().status, PortListing::KeyNotOpened);

    // The class folder now exists but holds only ttys without a device. That is reported as
    // NoValues, distinct from a folder that cannot be opened.
    sysfs.AddTty("tty0");
    sysfs.AddTty("console");
    const PortListing empty = SysfsPortSource(sysfs.Root()).List();
    EXPECT_EQ(empty.status, PortListing::NoValues);
    EXPECT_TRUE(empty.values.isEmpty());

    // Ports given on the command line are listed even where sysfs cannot be read.
    const PortListing fixedOnly = SysfsPortSource(missing, "/dev", {{3, "/dev/pts/2"}}).List();
    EXPECT_EQ(fixedOnly.status, PortListing::Ok);
    EXPECT_EQ(fixedOnly.values, Values({{"/dev/pts/2", "COM3"}}));
}

} // namespace

// A USB serial adapter (the tty two levels below the USB device), a CDC modem (the tty's device is the
// USB interface) and a legacy port with no USB device above it; the by-id name is a link in /dev.
TEST(SysfsPortSource, IdentityComesFromTheUsbDeviceAboveTheTtyAndTheByIdLink) {
    FakeSysfs sysfs;
    sysfs.AddPortAt("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    sysfs.Write("devices/pci0/usb1/1-1/idVendor", "0403\n");
    sysfs.Write("devices/pci0/usb1/1-1/idProduct", "6001\n");
    sysfs.Write("devices/pci0/usb1/1-1/manufacturer", "FTDI\n");
    sysfs.Write("devices/pci0/usb1/1-1/product", "FT232R USB UART\n");
    // The escape byte is a control character that could change a terminal's state if printed. It
    // is expected back as U+FFFD, while the harmless rest, "[31m00", is kept and the line end is
    // cut off.
    sysfs.Write("devices/pci0/usb1/1-1/serial", "A6\x1b[31m00\n"); // device strings may hold anything
    sysfs.AddPortAt("ttyACM0", "pci0/usb1/1-2/1-2:1.0");
    sysfs.Write("devices/pci0/usb1/1-2/idVendor", "2341\n");
    sysfs.Write("devices/pci0/usb1/1-2/idProduct", "0043\n");
    sysfs.AddPortAt("ttyS0", "platform/serial8250/tty/ttyS0");
    sysfs.Write("dev/ttyUSB0", "");
    sysfs.Write("dev/ttyACM0", "");
    sysfs.Write("dev/ttyS0", "");
    sysfs.Link("../../ttyUSB0", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0");
    const QString byId = sysfs.Path("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0");

    // Port 9 is the adapter again under its by-id name. It does not replace the scanned ttyUSB0,
    // because the two paths differ.
    SysfsPortSource source(sysfs.Root(), sysfs.Path("dev"), {{9, byId}, {10, "/tmp/no-such-port"}});
    const PortListing listing = source.List();
    // Three scanned ports and two fixed ones; the path that does not exist is listed too.
    ASSERT_EQ(listing.values.size(), 5);

    PortIdentity adapter;
    adapter.manufacturer = "FTDI";
    adapter.product = "FT232R USB UART";
    adapter.serialNumber = QStringLiteral("A6\uFFFD[31m00");
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.usbPort = "1-1";
    // absoluteFilePath keeps the link's own name; canonicalFilePath would follow it to ttyUSB0.
    adapter.byIdPath = QFileInfo(byId).absoluteFilePath();
    // The strings and the by-id path stay unset, as the tree has no such attributes or link for
    // this device.
    PortIdentity modem;
    modem.vendorId = "2341";
    modem.productId = "0043";
    modem.usbPort = "1-2";

    // Identifies a port through its entry in the listing. A name that is not listed is reported as
    // a failure, because the blank identity returned for it would otherwise satisfy the IsEmpty
    // checks below.
    const auto identityOf = [&](const QString& name) {
        for (const PortValue& v : listing.values)
            if (v.name == name) return source.Identify(v);
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return PortIdentity{};
    };
    EXPECT_EQ(identityOf(sysfs.Path("dev/ttyUSB0")), adapter);
    EXPECT_EQ(identityOf(sysfs.Path("dev/ttyACM0")), modem);
    EXPECT_TRUE(identityOf(sysfs.Path("dev/ttyS0")).IsEmpty());
    EXPECT_EQ(identityOf(byId), adapter); // a port given by its by-id name
    EXPECT_TRUE(identityOf("/tmp/no-such-port").IsEmpty());

    // One line for each fact that is known, in a fixed order, with vendor and product joined. The
    // modem below therefore gets two lines and no blank ones.
    EXPECT_EQ(adapter.Describe(), (QStringList{"Manufacturer: FTDI", "Product: FT232R USB UART",
                                               QStringLiteral("Serial number: A6\uFFFD[31m00"),
                                               "VID:PID: 0403:6001", "USB port: 1-1", adapter.byIdPath}));
    EXPECT_EQ(modem.Describe(), (QStringList{"VID:PID: 2341:0043", "USB port: 1-2"}));
}
