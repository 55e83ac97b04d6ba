#include "QtPrinters.h"
#include "platform/ports/SysfsPortSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

void PrintTo(const PortValue& value, std::ostream* out) {
    *out << value.name.toStdString() << " = " << value.data.toStdString();
}

namespace {

// A sysfs tty class folder in a temporary directory.
class FakeSysfs {
public:
    FakeSysfs() { EXPECT_TRUE(FDir.isValid()); }

    QString root() const { return FDir.filePath(QStringLiteral("class/tty")); }

    // A tty with a device behind it; the device is a folder, or a link to one as in the kernel's tree.
    void addPort(const QString& name, bool deviceAsLink = false) {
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

    // A tty whose device is `devicePath` under the fake devices tree, as the kernel links it.
    void addPortAt(const QString& name, const QString& devicePath) {
        addTty(name);
        const QString target = FDir.filePath(QStringLiteral("devices/") + devicePath);
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(QFile::link(target, root() + u'/' + name + QStringLiteral("/device")));
    }

    // A file in the fake tree (attributes, device nodes), its folders made as needed.
    void write(const QString& path, const QByteArray& content) {
        const QString full = FDir.filePath(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    void link(const QString& target, const QString& path) {
        const QString full = FDir.filePath(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).absolutePath()));
        ASSERT_TRUE(QFile::link(target, full));
    }

    QString path(const QString& relative) const { return FDir.filePath(relative); }

    void setType(const QString& name, const QByteArray& type) {
        QFile file(root() + u'/' + name + QStringLiteral("/type"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(type);
    }

private:
    QTemporaryDir FDir;
};

QList<PortValue> Values(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QList<PortValue> values;
    for (const auto& [name, data] : pairs)
        values.append({QString::fromUtf8(name), QString::fromUtf8(data)});
    return values;
}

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
    for (int n = 1; n <= 254; ++n)
        fixed.append({n, QStringLiteral("/tmp/p%1").arg(n)});

    const PortListing listing = SysfsPortSource(sysfs.root(), "/dev", fixed).list();
    ASSERT_EQ(listing.values.size(), 255);
    EXPECT_EQ(listing.values.front(), (PortValue{"/dev/ttyUSB0", "COM255"}));
}

TEST(SysfsPortSource, Failures) {
    FakeSysfs sysfs;
    const QString missing = sysfs.root() + QStringLiteral("/nowhere");

    EXPECT_EQ(SysfsPortSource(missing).list().status, PortListing::KeyNotOpened);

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

// A USB serial adapter (the tty two levels below the USB device), a CDC modem (the tty's device is the
// USB interface) and a legacy port with no USB device above it; the by-id name is a link in /dev.
TEST(SysfsPortSource, IdentityComesFromTheUsbDeviceAboveTheTtyAndTheByIdLink) {
    FakeSysfs sysfs;
    sysfs.addPortAt("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    sysfs.write("devices/pci0/usb1/1-1/idVendor", "0403\n");
    sysfs.write("devices/pci0/usb1/1-1/idProduct", "6001\n");
    sysfs.write("devices/pci0/usb1/1-1/manufacturer", "FTDI\n");
    sysfs.write("devices/pci0/usb1/1-1/product", "FT232R USB UART\n");
    sysfs.write("devices/pci0/usb1/1-1/serial", "A6\x1b[31m00\n"); // device strings may hold anything
    sysfs.addPortAt("ttyACM0", "pci0/usb1/1-2/1-2:1.0");
    sysfs.write("devices/pci0/usb1/1-2/idVendor", "2341\n");
    sysfs.write("devices/pci0/usb1/1-2/idProduct", "0043\n");
    sysfs.addPortAt("ttyS0", "platform/serial8250/tty/ttyS0");
    sysfs.write("dev/ttyUSB0", "");
    sysfs.write("dev/ttyACM0", "");
    sysfs.write("dev/ttyS0", "");
    sysfs.link("../../ttyUSB0", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0");
    const QString byId = sysfs.path("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0");

    SysfsPortSource source(sysfs.root(), sysfs.path("dev"), {{9, byId}, {10, "/tmp/no-such-port"}});
    const PortListing listing = source.list();
    ASSERT_EQ(listing.values.size(), 5);

    PortIdentity adapter;
    adapter.manufacturer = "FTDI";
    adapter.product = "FT232R USB UART";
    adapter.serialNumber = QStringLiteral("A6\uFFFD[31m00");
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.usbPort = "1-1";
    adapter.byIdPath = QFileInfo(byId).absoluteFilePath();
    PortIdentity modem;
    modem.vendorId = "2341";
    modem.productId = "0043";
    modem.usbPort = "1-2";

    const auto identityOf = [&](const QString& name) {
        for (const PortValue& v : listing.values)
            if (v.name == name) return source.identify(v);
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return PortIdentity{};
    };
    EXPECT_EQ(identityOf(sysfs.path("dev/ttyUSB0")), adapter);
    EXPECT_EQ(identityOf(sysfs.path("dev/ttyACM0")), modem);
    EXPECT_TRUE(identityOf(sysfs.path("dev/ttyS0")).IsEmpty());
    EXPECT_EQ(identityOf(byId), adapter); // a port given by its by-id name
    EXPECT_TRUE(identityOf("/tmp/no-such-port").IsEmpty());

    EXPECT_EQ(adapter.Describe(), (QStringList{"Manufacturer: FTDI", "Product: FT232R USB UART",
                                               QStringLiteral("Serial number: A6\uFFFD[31m00"),
                                               "VID:PID: 0403:6001", "USB port: 1-1", adapter.byIdPath}));
    EXPECT_EQ(modem.Describe(), (QStringList{"VID:PID: 2341:0043", "USB port: 1-2"}));
}
