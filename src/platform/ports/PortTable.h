#pragma once

#include "platform/ports/PortSource.h"

#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// The COM numbers of the last port search and the device each one stands for. The serial component
// resolves its port number through it; a number not in it is a port that does not exist. Used from the
// main thread only.
class PortTable {
public:
    // The program's one table.
    static PortTable& Global();

    // Replaces the table with the ports of a listing (value data "COM<n>" -> value name). Values whose
    // data is not a port name are skipped; a number listed twice keeps its last path.
    void Record(const PortListing& listing);
    void Clear();

    std::optional<QString> PathOf(int portNo) const;
    int Count() const;

private:
    QMap<int, QString> FPaths;
};

// Lists the ports of a source and records them in PortTable::Global(). When the source throws, the
// table is left as it was.
PortListing ListAndRecord(PortSource& source);

// "COM<n>" with n a number from 1 to 255 written without sign or leading zero -> n.
std::optional<int> PortNumberFromName(QStringView portName);

// The value of a "--port" option, "COM<n>=<path>", with n from 1 to 255 and a path that is not empty
// (everything after the first "=") -> (n, path).
std::optional<std::pair<int, QString>> ParsePortArgument(QStringView argument);
