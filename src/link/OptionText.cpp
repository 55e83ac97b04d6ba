/*
 * Takes a command's tick period from its option text.
 */
#include "link/OptionText.h"

#include "platform/text/IntText.h"

namespace {
constexpr int kDefaultPeriod = 1000;
}

int PeriodFromOptionText(QStringView optionText) {
    const qsizetype open = optionText.indexOf(u'(');
    const qsizetype close = optionText.indexOf(u')');
    if (open < 0 || close < 0 || close < open) return kDefaultPeriod;
    // In "[1](100)" the brackets are at 3 and 7, so mid(4, 3) gives "100".
    const QStringView inner = optionText.mid(open + 1, close - open - 1);
    const int period = StrToIntDef(inner, kDefaultPeriod);
    return period < 1 ? 1 : period;
}
