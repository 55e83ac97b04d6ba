/*
 * Converts between port numbers and the texts that carry them, keeping no state. Names are read
 * strictly, and the "--port" value relies on that same strict reading for its left side. The port
 * box is read loosely, with 0 as the answer for no number.
 */
#include "platform/ports/PortNumbers.h"

#include "platform/text/IntText.h"

QString PortName(int portNo) {
    return QStringLiteral("COM%1").arg(portNo);
}

std::optional<int> PortNumberFromName(QStringView portName) {
    if (!portName.startsWith(u"COM")) return std::nullopt;
    const QStringView digits = portName.mid(3);
    // Three digits at most keeps the conversion below from overflowing. "COM0" and "COM01" fail
    // here on the leading zero, "COM256" only at the range check.
    if (digits.isEmpty() || digits.size() > 3 || digits.front() == u'0') return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    const int number = digits.toInt();
    if (number < kFirstPortNumber || number > kLastPortNumber) return std::nullopt;
    return number;
}

// "COM7(x)" leaves "7" to convert. The result is not held to the range 1 to 255, unlike that of
// PortNumberFromName.
int PortNumberFromText(QStringView text) {
    const qsizetype com = text.indexOf(u"COM");
    if (com < 0) return 0;
    QStringView rest = text.mid(com + 3);
    const qsizetype paren = rest.indexOf(u'(');
    if (paren >= 0) rest = rest.left(paren);
    return StrToIntDef(rest, 0);
}

std::optional<std::pair<int, QString>> ParsePortArgument(QStringView argument) {
    // Splitting at the first "=" lets the path contain more: "COM3=/dev/a=b" gives 3 and
    // "/dev/a=b".
    const qsizetype equals = argument.indexOf(u'=');
    if (equals < 0) return std::nullopt;
    const std::optional<int> number = PortNumberFromName(argument.left(equals));
    const QStringView path = argument.mid(equals + 1);
    if (!number || path.isEmpty()) return std::nullopt;
    return std::make_pair(*number, path.toString());
}

std::optional<int> LowestFreePortNumber(const QList<int>& used) {
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n)
        if (!used.contains(n)) return n;
    return std::nullopt;
}
