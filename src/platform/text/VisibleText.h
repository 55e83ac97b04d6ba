#pragma once

#include <QString>
#include <QStringView>

// The text with every character that would end a line or is not visible shown as a visible symbol:
// C0 controls as their control pictures (U+2400 + code), DEL as U+2421, NEL (U+0085) as U+2424, the
// line separator U+2028 as U+23CE, the paragraph separator U+2029 as U+204B and the frame markers
// U+FDD0/U+FDD1 as U+FFFD. Everything else is kept. The traffic log and its record show device text
// this way.
QString VisibleLineText(QStringView text);
