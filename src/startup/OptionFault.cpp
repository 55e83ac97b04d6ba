#include "startup/OptionFault.h"

#include "platform/text/EscapedText.h"

QString UnknownOptionText(const QString& argument, FaultHint hint) {
    return QStringLiteral("unknown option \"%1\"").arg(EscapedText(argument)) +
           (hint == FaultHint::SeeHelp ? QStringLiteral(" (see --help)") : QString());
}

QString MissingValueText(const QString& argument) {
    return QStringLiteral("option %1 needs a value").arg(EscapedText(argument));
}

QString ArgumentFaultText(const ArgumentFault& fault, const QStringList& arguments, FaultHint hint) {
    switch (fault.kind) {
    case ArgumentFault::Unknown:
        return UnknownOptionText(arguments.at(fault.index), hint);
    case ArgumentFault::MissingValue:
        return MissingValueText(arguments.at(fault.index));
    case ArgumentFault::None:
        break;
    }
    return {};
}
