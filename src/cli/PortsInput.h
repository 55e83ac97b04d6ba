#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The ports of a list read from standard input (the PORT "-"): one per line, blanks around it
// dropped, blank lines and lines starting with "#" skipped. Lines may end in LF or CR LF; the text is
// in the system's encoding, as arguments are.
QStringList PortsFromLines(const QByteArray& input);

// The PORT arguments with "-" replaced, in its place, by the ports of `input`. `error` tells, in one
// line, of a port that is then given twice; the list is empty then.
QStringList ExpandPortArguments(const QStringList& ports, const QByteArray& input, QString* error);

// All of standard input, read to its end; none when it cannot be read.
std::optional<QByteArray> ReadStandardInput();
