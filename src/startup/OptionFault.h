#pragma once

#include <QString>
#include <QStringList>

#include "platform/text/ArgumentFault.h"

// How every program words the first argument its option parser could not take, the argument named
// as typed with its control characters escaped:
//   unknown option "--bogus"          (the windows add " (see --help)")
//   option --match needs a value
enum class FaultHint { None, SeeHelp };
QString UnknownOptionText(const QString& argument, FaultHint hint);
QString MissingValueText(const QString& argument);
// The line for `fault` in `arguments`; empty when there is none.
QString ArgumentFaultText(const ArgumentFault& fault, const QStringList& arguments, FaultHint hint);
