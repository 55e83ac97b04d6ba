#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// Every rule about COM numbers: the range, the names "COM<n>", the text of the port box, the
// "--port" value and which number is free.

inline constexpr int kFirstPortNumber = 1;
inline constexpr int kLastPortNumber = 255;

// n -> "COM<n>".
QString PortName(int portNo);

// "COM<n>" with n a number from 1 to 255 written without sign or leading zero -> n.
std::optional<int> PortNumberFromName(QStringView portName);

// The port number in the text of the port box: what follows the first "COM" up to the first
// "(" after it, as an integer. 0 when there is no "COM" or no integer behind it.
int PortNumberFromText(QStringView text);

// The value of a "--port" option, "COM<n>=<path>", with n from 1 to 255 and a path that is not empty
// (everything after the first "=") -> (n, path).
std::optional<std::pair<int, QString>> ParsePortArgument(QStringView argument);

// The lowest port number from 1 to 255 that is not in `used`; none when all are taken.
std::optional<int> LowestFreePortNumber(const QList<int>& used);
