/*
 * Cuts the number out of port box text using one-based positions: "COM7(x)" gives p = 1, q = 2 and
 * leaves "7".
 */
#include "app/logic/PortText.h"

#include "app/logic/OptionText.h"
#include "app/logic/TextPos.h"

int PortNumberFromText(QStringView text) {
    const qsizetype p = Pos(u"COM", text);
    if (p == 0) return 0;
    QStringView rest = text.mid(p - 1 + 3);
    const qsizetype q = Pos(u"(", rest);
    if (q != 0) rest = rest.left(q - 1);
    return StrToIntDef(rest, 0);
}
