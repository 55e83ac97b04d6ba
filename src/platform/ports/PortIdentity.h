#pragma once

#include <QString>
#include <QStringList>

// What the system knows of a serial port beside its path: the USB device's strings and ids and the
// port's persistent /dev/serial/by-id name. Every field may be empty. The strings come from the
// device itself: they are data, cleaned of control characters, never markup.
struct PortIdentity {
    QString manufacturer;
    QString product;
    QString serialNumber;
    QString vendorId;  // four hex digits, as the USB descriptor gives them
    QString productId; // four hex digits
    QString byIdPath;  // e.g. /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0
    QString usbPort;   // where the USB device is plugged in: "1-1.2" is bus 1, root port 1, hub port 2

    bool IsEmpty() const;
    // One "What: value" line per known field, in a fixed order.
    QStringList Describe() const;

    friend bool operator==(const PortIdentity&, const PortIdentity&) = default;
};

// Reads the identity of the serial device at `devicePath` (a path under `devRoot`, or a link to one,
// such as a /dev/serial/by-id name) from the sysfs tty class folder `sysfsTtyRoot`: the USB device is the
// nearest folder above the tty's device that has an idVendor file; its folder name is the USB port. The by-id
// name is looked up in `devRoot`/serial/by-id. Returns an empty identity when nothing is known.
PortIdentity ReadSysfsPortIdentity(const QString& sysfsTtyRoot, const QString& devRoot,
                                   const QString& devicePath);
