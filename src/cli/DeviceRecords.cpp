#include "cli/DeviceRecords.h"

#include <QDir>
#include <QFileInfo>

#include "platform/ports/PortNumbers.h"
#include "platform/text/EscapedText.h"

namespace {

constexpr qsizetype kLongestStem = 120;

QString Sanitised(const QString& text) {
    QString name;
    for (const QChar c : text) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                          c == u'.' || c == u'-' || c == u'_';
        name += kept ? c : QChar(u'_');
    }
    while (name.startsWith(u'.'))
        name[0] = u'_';
    return name.left(kLongestStem);
}

} // namespace

QString RecordFileName(const QString& path, const PortIdentity& identity) {
    if (!identity.serialNumber.isEmpty())
        return Sanitised(QStringLiteral("usb-") + identity.serialNumber) + ".log";
    QString stem = path;
    while (stem.startsWith(u'/'))
        stem.remove(0, 1);
    if (stem.isEmpty()) stem = QStringLiteral("port");
    return Sanitised(stem) + QStringLiteral(".log");
}

bool DeviceRecords::Open(const QString& folder, const QList<Device>& devices, QString* error) {
    records_.clear();
    paths_.clear();
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        if (error) *error = QStringLiteral("--record %1 is not a folder").arg(EscapedText(folder));
        return false;
    }
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("--record: cannot make the folder %1").arg(EscapedText(folder));
        return false;
    }
    const QDir dir(folder);
    QStringList names;
    for (const Device& device : devices) {
        QString name = RecordFileName(device.path, device.identity);
        for (int n = 2; names.contains(name); ++n)
            name = RecordFileName(device.path, device.identity).chopped(4) + u'-' + PortName(device.portNo) +
                   (n > 2 ? u'-' + QString::number(n) : QString()) + QStringLiteral(".log");
        names.append(name);
        auto record = std::make_unique<LogRecord>();
        QString why;
        const QString path = dir.filePath(name);
        if (!record->Open(path, &why)) {
            if (error)
                *error = QStringLiteral("--record: cannot open %1 for %2: %3")
                             .arg(EscapedText(path), PortName(device.portNo), why);
            records_.clear();
            paths_.clear();
            return false;
        }
        records_.push_back(std::move(record));
        paths_.append(path);
    }
    return true;
}

void DeviceRecords::SetFailureHandler(const std::function<void(const QString& message)>& handler) {
    for (auto& record : records_)
        record->SetFailureHandler([handler](const QString& message, const QString&) { handler(message); });
}

LogRecord* DeviceRecords::Record(qsizetype i) const {
    return i >= 0 && i < static_cast<qsizetype>(records_.size()) ? records_[static_cast<size_t>(i)].get()
                                                                 : nullptr;
}
