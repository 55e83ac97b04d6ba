#include "platform/ports/PortTable.h"

namespace {

constexpr int kFirstPortNumber = 1;
constexpr int kLastPortNumber = 255;

} // namespace

PortTable& PortTable::Global() {
    static PortTable table;
    return table;
}

void PortTable::Record(const PortListing& listing) {
    FPaths.clear();
    for (const PortValue& value : listing.values) {
        if (const std::optional<int> number = PortNumberFromName(value.data))
            FPaths.insert(*number, value.name);
    }
}

void PortTable::Clear() {
    FPaths.clear();
}

std::optional<QString> PortTable::PathOf(int portNo) const {
    const auto found = FPaths.constFind(portNo);
    if (found == FPaths.constEnd()) return std::nullopt;
    return *found;
}

int PortTable::Count() const {
    return static_cast<int>(FPaths.size());
}

PortListing ListAndRecord(PortSource& source) {
    PortListing listing = source.list();
    PortTable::Global().Record(listing);
    return listing;
}

std::optional<int> PortNumberFromName(QStringView portName) {
    if (!portName.startsWith(u"COM")) return std::nullopt;
    const QStringView digits = portName.mid(3);
    if (digits.isEmpty() || digits.size() > 3 || digits.front() == u'0') return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    const int number = digits.toInt();
    if (number < kFirstPortNumber || number > kLastPortNumber) return std::nullopt;
    return number;
}

std::optional<std::pair<int, QString>> ParsePortArgument(QStringView argument) {
    const qsizetype equals = argument.indexOf(u'=');
    if (equals < 0) return std::nullopt;
    const std::optional<int> number = PortNumberFromName(argument.left(equals));
    const QStringView path = argument.mid(equals + 1);
    if (!number || path.isEmpty()) return std::nullopt;
    return std::make_pair(*number, path.toString());
}
