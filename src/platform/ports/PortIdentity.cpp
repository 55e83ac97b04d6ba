/*
 * Builds a port's USB identity from two separate lookups. The device path is first resolved
 * through its links; then the by-id folder is searched for a link ending at the same device, and
 * sysfs is climbed from the tty's device folder until a folder with an idVendor file supplies the
 * rest. Neither lookup depends on the other's success, so a port may get a by-id name and no USB
 * fields, or the reverse. Nothing is reported as an error: what cannot be read stays empty.
 */
#include "platform/ports/PortIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// How far above a tty's device the USB device may sit (interface, then device; hubs add none).
constexpr int kMaxLevelsUp = 4;

// A sysfs attribute as one line of text: control characters (which a device may put in its strings)
// become U+FFFD, surrounding blanks go.
QString ReadAttribute(const QString& folder, const char* name) {
    QFile file(folder + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Trimming comes before the replacement below, so the newline that ends a sysfs attribute is
    // dropped and not turned into U+FFFD. At most 256 bytes are read.
    QString text = QString::fromUtf8(file.read(256)).trimmed();
    for (QChar& c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            c = QChar::ReplacementCharacter;
    return text;
}

} // namespace

bool PortIdentity::IsEmpty() const {
    return manufacturer.isEmpty() && product.isEmpty() && serialNumber.isEmpty() && vendorId.isEmpty() &&
           productId.isEmpty() && byIdPath.isEmpty() && usbPort.isEmpty();
}

QStringList PortIdentity::Describe() const {
    QStringList lines;
    if (!manufacturer.isEmpty()) lines << QStringLiteral("Manufacturer: ") + manufacturer;
    if (!product.isEmpty()) lines << QStringLiteral("Product: ") + product;
    if (!serialNumber.isEmpty()) lines << QStringLiteral("Serial number: ") + serialNumber;
    // One known id is enough for the line; the other then shows as blank, as in "VID:PID: 0403:".
    if (!vendorId.isEmpty() || !productId.isEmpty())
        lines << QStringLiteral("VID:PID: %1:%2").arg(vendorId, productId);
    if (!usbPort.isEmpty()) lines << QStringLiteral("USB port: ") + usbPort;
    if (!byIdPath.isEmpty()) lines << byIdPath;
    return lines;
}

PortIdentity ReadSysfsPortIdentity(const QString& sysfsTtyRoot, const QString& devRoot,
                                   const QString& devicePath) {
    PortIdentity identity;
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    const QString devFolder = QFileInfo(devRoot).canonicalFilePath();
    // Both sides are resolved, so a by-id link passes as well as the node itself. The device must
    // sit directly in the folder: /dev/pts/3 gives an empty identity, as does a path that does not
    // exist.
    if (device.isEmpty() || devFolder.isEmpty() || QFileInfo(device).absolutePath() != devFolder)
        return identity;
    const QString ttyName = QFileInfo(device).fileName();

    const QDir byId(devFolder + QStringLiteral("/serial/by-id"));
    for (const QFileInfo& link :
         byId.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (link.canonicalFilePath() == device) {
            identity.byIdPath = link.absoluteFilePath();
            break;
        }

    // "device" is a link, so it must be resolved before climbing: the parent of the unresolved
    // path would be the tty's class folder. A tty without it gives an empty string and the loop
    // does not run.
    QString folder = QFileInfo(sysfsTtyRoot + u'/' + ttyName + QStringLiteral("/device")).canonicalFilePath();
    // Level 0 is the tty's device folder itself, so up to five folders are looked at.
    for (int level = 0; !folder.isEmpty() && level <= kMaxLevelsUp; ++level) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
            identity.manufacturer = ReadAttribute(folder, "manufacturer");
            identity.product = ReadAttribute(folder, "product");
            identity.serialNumber = ReadAttribute(folder, "serial");
            identity.vendorId = ReadAttribute(folder, "idVendor");
            identity.productId = ReadAttribute(folder, "idProduct");
            identity.usbPort = QFileInfo(folder).fileName();
            break;
        }
        const QString parent = QFileInfo(folder).absolutePath();
        // The root folder is its own parent; the climb ends there.
        if (parent == folder) break;
        folder = parent;
    }
    return identity;
}
