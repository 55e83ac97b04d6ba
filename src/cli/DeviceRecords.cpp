/*
 * Turns devices into log files in one folder and keeps the open records. Open takes a whole list
 * and keeps its records by position for Record, while Prepare followed by OpenFor and Close serves
 * single sessions by key. Both routes pick a free name through NameAmong and open it through
 * OpenFile, which relies on the folder that Prepare stored. The object owns the records, so the
 * pointers it hands out end with them.
 */
#include "cli/DeviceRecords.h"

#include <QDir>
#include <QFileInfo>

#include "platform/ports/PortNumbers.h"
#include "platform/text/EscapedText.h"

namespace {

// Counts the "usb-" prefix but not ".log" or a port number, which are added after the cut.
constexpr qsizetype kLongestStem = 120;

// Replaces one UTF-16 unit at a time, so a character outside the basic plane becomes two
// underscores. Different inputs can end up equal: "a/b" and "a_b" both give "a_b", which NameAmong
// then has to separate.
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

// The name of a device's file, with its port number added when `taken` has its own name already.
QString NameAmong(const QStringList& taken, const DeviceRecords::Device& device) {
    QString name = RecordFileName(device.path, device.identity);
    // chopped(4) takes off ".log" so that the suffix lands before it. The number joins only from
    // the third try. Without a port number the try at n = 2 repeats the taken name, and n = 3
    // turns "usb-A1.log" into "usb-A1-3.log".
    for (int n = 2; taken.contains(name); ++n)
        name = RecordFileName(device.path, device.identity).chopped(4) +
               (device.portNo > 0 ? u'-' + PortName(device.portNo) : QString()) +
               (n > 2 ? u'-' + QString::number(n) : QString()) + QStringLiteral(".log");
    return name;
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

bool DeviceRecords::Prepare(const QString& folder, QString* error) {
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        if (error) *error = QStringLiteral("--record %1 is not a folder").arg(EscapedText(folder));
        return false;
    }
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("--record: cannot make the folder %1").arg(EscapedText(folder));
        return false;
    }
    // Set only on success, so a failed call leaves the earlier folder in place.
    folder_ = folder;
    return true;
}

std::unique_ptr<LogRecord> DeviceRecords::OpenFile(const QString& name, const Device& device,
                                                   QString* error) const {
    auto record = std::make_unique<LogRecord>();
    QString why;
    const QString path = QDir(folder_).filePath(name);
    if (!record->Open(path, &why)) {
        if (error)
            *error = QStringLiteral("--record: cannot open %1 for %2: %3")
                         .arg(EscapedText(path),
                              device.portNo > 0 ? PortName(device.portNo) : EscapedText(device.path), why);
        return nullptr;
    }
    // A record opened after SetFailureHandler gets the handler here; the second argument is
    // dropped because the stored handler takes only the message.
    if (onFailure_)
        record->SetFailureHandler(
            [handler = onFailure_](const QString& message, const QString&) { handler(message); });
    return record;
}

bool DeviceRecords::Open(const QString& folder, const QList<Device>& devices, QString* error) {
    // Destroys the records of an earlier Open, so pointers obtained from Record before this call
    // are no longer valid.
    records_.clear();
    paths_.clear();
    if (!Prepare(folder, error)) return false;
    QStringList names;
    for (const Device& device : devices) {
        const QString name = NameAmong(names, device);
        names.append(name);
        std::unique_ptr<LogRecord> record = OpenFile(name, device, error);
        if (!record) {
            records_.clear();
            paths_.clear();
            return false;
        }
        // One record per device in list order keeps Record(i) matched to devices[i].
        records_.push_back(std::move(record));
        paths_.append(QDir(folder).filePath(name));
    }
    return true;
}

LogRecord* DeviceRecords::OpenFor(int key, const Device& device, QString* error) {
    QStringList taken;
    for (const auto& [k, kept] : byKey_)
        taken.append(kept.name);
    const QString name = NameAmong(taken, device);
    std::unique_ptr<LogRecord> record = OpenFile(name, device, error);
    if (!record) return nullptr;
    LogRecord* opened = record.get();
    // Stored only once the file is open, so a failure leaves the map unchanged. Reusing a key
    // destroys the record it held.
    byKey_[key] = {name, std::move(record)};
    return opened;
}

void DeviceRecords::Close(int key) {
    byKey_.erase(key);
}

void DeviceRecords::SetFailureHandler(const std::function<void(const QString& message)>& handler) {
    onFailure_ = handler;
    // Reaches the files that Open has already opened; those of OpenFor take the handler that is
    // set when they are opened.
    for (auto& record : records_)
        record->SetFailureHandler([handler](const QString& message, const QString&) { handler(message); });
}

LogRecord* DeviceRecords::Record(qsizetype i) const {
    return i >= 0 && i < static_cast<qsizetype>(records_.size()) ? records_[static_cast<size_t>(i)].get()
                                                                 : nullptr;
}
