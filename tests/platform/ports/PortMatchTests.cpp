// Choosing ports (--match) and telling devices apart, against a sysfs and /dev fixture.

#include "QtPrinters.h"
#include "platform/ports/PortMatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Three ports as the kernel and udev show them: an FTDI adapter behind a hub (serial number), a CDC
// device without a serial number, and a built-in legacy port; the by-id and by-path links of udev.
class Fixture {
public:
    // A constructor cannot use gtest's ASSERT macros, because they return from the function they
    // stand in, so the work is done in void helpers. The USB attributes go into the USB device's
    // own folder: two levels above the tty's device for ttyUSB0, whose device lies inside the
    // interface folder, but one level above it for ttyACM0, whose device is the interface itself.
    Fixture() {
        EXPECT_TRUE(dir_.isValid());
        Port("ttyUSB0", "pci0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0");
        Write("devices/pci0/usb1/1-1/1-1.2/idVendor", "0403\n");
        Write("devices/pci0/usb1/1-1/1-1.2/idProduct", "6001\n");
        Write("devices/pci0/usb1/1-1/1-1.2/serial", "FT12AB\n");
        Port("ttyACM0", "pci0/usb1/1-1/1-1.3/1-1.3:1.0");
        Write("devices/pci0/usb1/1-1/1-1.3/idVendor", "2341\n");
        Write("devices/pci0/usb1/1-1/1-1.3/idProduct", "0043\n");
        Port("ttyS0", "platform/serial8250/tty/ttyS0");
        // Relative link targets resolve from the folder that holds the link, so "../../ttyUSB0"
        // seen from dev/serial/by-id is dev/ttyUSB0.
        Link("../../ttyUSB0", "dev/serial/by-id/usb-FTDI_FT232R_FT12AB-if00-port0");
        Link("../../ttyUSB0", "dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0");
        Link("../../ttyACM0", "dev/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0");
    }

    // Reads the facts afresh on each call, from the fixture's class and dev folders rather than
    // the machine's own. The result is a separate value, so a test may change its fields without
    // touching the tree.
    PortFacts Facts(const QString& name) const {
        return ReadPortFacts(Path("dev/" + name), {}, Path("class/tty"), Path("dev"));
    }
    QString Path(const QString& relative) const { return dir_.filePath(relative); }

private:
    // An ASSERT that fails here ends only this helper; the constructor goes on with its next step,
    // so one broken step can bring further failures after it.
    void Port(const QString& name, const QString& device) {
        const QString target = Path("devices/" + device);
        ASSERT_TRUE(QDir().mkpath(target));
        // The class folder has to exist before the link is made, as QFile::link creates no parent
        // folders.
        ASSERT_TRUE(QDir().mkpath(Path("class/tty/" + name)));
        ASSERT_TRUE(QFile::link(target, Path("class/tty/" + name + "/device")));
        // An ordinary file stands in for the device node. It has to exist, since the links and the
        // canonical path are resolved against it.
        Write("dev/" + name, "");
    }
    // The file is closed, and so flushed, when it goes out of scope; a reader called after Write
    // sees the whole content.
    void Write(const QString& relative, const QByteArray& content) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(relative)).absolutePath()));
        QFile file(Path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    void Link(const QString& target, const QString& relative) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(relative)).absolutePath()));
        ASSERT_TRUE(QFile::link(target, Path(relative)));
    }
    // Removes the whole tree when the fixture is destroyed, so facts must be read while the
    // fixture is alive.
    QTemporaryDir dir_;
};

TEST(PortMatch, FactsComeFromSysfsAndUdevsLinks) {
    Fixture f;
    const PortFacts usb = f.Facts("ttyUSB0");
    EXPECT_EQ(usb.sysName, "ttyUSB0");
    // The expected value is canonicalised too, because the temporary directory may itself be
    // reached through a link.
    EXPECT_EQ(usb.canonicalPath, QFileInfo(f.Path("dev/ttyUSB0")).canonicalFilePath());
    EXPECT_EQ(usb.usb.serialNumber, "FT12AB");
    // The port is the name of the folder that holds idVendor: neither the interface 1-1.2:1.0
    // below it nor the hub 1-1 above it.
    EXPECT_EQ(usb.usb.usbPort, "1-1.2");
    // The size is asserted because the next lines index the list. The by-id link is expected
    // before the by-path one.
    ASSERT_EQ(usb.links.size(), 2);
    EXPECT_TRUE(usb.links[0].endsWith("/serial/by-id/usb-FTDI_FT232R_FT12AB-if00-port0"));
    EXPECT_TRUE(usb.links[1].endsWith("/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0"));
    EXPECT_EQ(f.Facts("ttyACM0").usb.usbPort, "1-1.3");
    EXPECT_TRUE(f.Facts("ttyS0").links.isEmpty());
    // No folder above this port's device holds idVendor, so there is no USB identity to report.
    EXPECT_TRUE(f.Facts("ttyS0").usb.IsEmpty());
}

TEST(PortMatch, RulesTable) {
    Fixture f;
    const QString dev = f.Path("dev");
    // One row: the rules as they would be given, one string for each --match, and whether each of
    // the three ports should match.
    struct Case {
        QStringList rules;
        bool usb, acm, builtIn;
    };
    // Patterns are shell-like and must fit the whole value. "usb-port=1-1.*" fits both 1-1.2 and
    // 1-1.3, while "tty[AS]*" takes ttyACM0 and ttyS0 but not ttyUSB0, whose fourth letter is U.
    // Rules that begin with a path are also tried against the udev links, which is how the by-id
    // and by-path rows find their port.
    const QList<Case> cases = {
        {{}, true, true, false}, // the default: USB serial adapters, never ttyS
        {{"0403:6001"}, true, false, false},
        {{"0403:6001"}, true, false, false},
        {{"0403:*"}, true, false, false},
        {{"2341:0043"}, false, true, false},
        {{"0403:6002"}, false, false, false},
        {{"serial=FT12*"}, true, false, false},
        {{"serial=FT99*"}, false, false, false},
        {{"serial=*"}, true, false, false}, // only a device that has one
        {{"usb-port=1-1.*"}, true, true, false},
        {{"usb-port=1-1.3"}, false, true, false},
        {{"name=ttyS*"}, false, false, true},
        {{dev + "/serial/by-id/usb-FTDI*"}, true, false, false},
        {{dev + "/serial/by-path/*usb-0:1.3*"}, false, true, false},
        {{dev + "/tty*"}, true, true, true},
        {{dev + "/ttyUSB?"}, true, false, false},
        {{dev + "/tty[AS]*"}, false, true, true},
        {{"0403:6001,serial=FT12*"}, true, false, false}, // "," joins terms that must all hold
        {{"0403:6001,usb-port=1-1.3"}, false, false, false},
        {{"0403:6001", "usb-port=1-1.3"}, true, true, false}, // repeated: any rule
    };
    for (const Case& c : cases) {
        QString error;
        const auto matcher = PortMatcher::Parse(c.rules, &error);
        // Stops the whole test at the first rule that does not parse, because the matcher is
        // dereferenced below.
        ASSERT_TRUE(matcher) << c.rules.join(' ').toStdString() << ": " << error.toStdString();
        EXPECT_EQ(matcher->Matches(f.Facts("ttyUSB0")), c.usb) << c.rules.join(' ').toStdString();
        EXPECT_EQ(matcher->Matches(f.Facts("ttyACM0")), c.acm) << c.rules.join(' ').toStdString();
        EXPECT_EQ(matcher->Matches(f.Facts("ttyS0")), c.builtIn) << c.rules.join(' ').toStdString();
    }
}

TEST(PortMatch, ALinkInAWatchedFolderIsMatchedByItsOwnName) {
    // How the station is tried without hardware: links named like adapters to pseudo-terminals.
    PortFacts pty;
    // The default rules ask for a name such as ttyUSB*. Here only the last part of the path fits
    // that, as the kernel's name is "7"; the first expectation therefore fails if names are taken
    // from sysName alone.
    pty.path = "/run/station/ttyUSB-sim1";
    pty.canonicalPath = "/dev/pts/7";
    pty.sysName = "7";
    EXPECT_TRUE(PortMatcher::Parse({}, nullptr)->Matches(pty));
    EXPECT_TRUE(PortMatcher::Parse({"/run/station/*"}, nullptr)->Matches(pty));
    // The links are left unset, so this match can only come from the canonical path.
    EXPECT_TRUE(PortMatcher::Parse({"/dev/pts/*"}, nullptr)->Matches(pty));
    EXPECT_FALSE(PortMatcher::Parse({"/run/other/*"}, nullptr)->Matches(pty));
}

TEST(PortMatch, BadRulesAreNamed) {
    // Among the refused forms are a product id of five digits, a vendor id that is not
    // hexadecimal, a key that is not known, a bare name without "name=", a trailing comma that
    // leaves a term blank, and a bracket that is never closed.
    for (const char* rule : {"", "0403", "0403:60011", "xyz:6001", "vendor=0403", "serial=", "ttyUSB0",
                             "0403:6001,", "serial=[abc"}) {
        QString error;
        EXPECT_FALSE(PortMatcher::Parse({QString::fromUtf8(rule)}, &error)) << rule;
        // The message must begin with the option and the rule exactly as given, so that a user who
        // gave several can tell which one was refused.
        EXPECT_TRUE(error.startsWith(QStringLiteral("--match \"%1\"").arg(QString::fromUtf8(rule))))
            << error.toStdString();
    }
    // With no rules at all the matcher holds the two default ones, and Describe joins alternatives
    // with "or".
    EXPECT_EQ(PortMatcher::Parse({}, nullptr)->Describe(), "name=ttyUSB* or name=ttyACM*");
}

TEST(PortMatch, IdentityIsTheSerialNumberElseTheUsbPortElseThePath) {
    Fixture f;
    // The vendor and product ids are part of the identity, so equal serial numbers on different
    // models do not collide.
    EXPECT_EQ(IdentityOf(f.Facts("ttyUSB0")),
              (DeviceIdentity{DeviceIdentity::SerialNumber, "serial:0403:6001:FT12AB"}));
    // This device has vendor and product ids but no serial number, and those ids alone cannot tell
    // two of its kind apart, so the port is used instead.
    EXPECT_EQ(IdentityOf(f.Facts("ttyACM0")), (DeviceIdentity{DeviceIdentity::UsbPort, "usb-port:1-1.3"}));
    EXPECT_EQ(IdentityOf(f.Facts("ttyS0")),
              (DeviceIdentity{DeviceIdentity::Path, "path:" + f.Path("dev/ttyS0")}));

    // The same adapter elsewhere is the same device; another adapter in the same place is not.
    PortFacts moved = f.Facts("ttyUSB0");
    // Path and USB port both change while the serial number stays, so the identity remains
    // serial:0403:6001:FT12AB.
    moved.path = "/dev/ttyUSB7";
    moved.usb.usbPort = "1-1.4";
    EXPECT_EQ(IdentityOf(moved), IdentityOf(f.Facts("ttyUSB0")));
    PortFacts other = f.Facts("ttyUSB0");
    other.usb.serialNumber = "FT99ZZ";
    EXPECT_NE(IdentityOf(other), IdentityOf(f.Facts("ttyUSB0")));
    EXPECT_EQ(RuleName(DeviceIdentity::UsbPort), "USB port");
}

} // namespace
