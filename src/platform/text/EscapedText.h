#pragma once

#include <QString>

// Text from outside (an argument, a device, the system) as it can stand in one line of a message
// or a terminal: line breaks, ESC and every other control character, and the backslash that
// introduces the escapes, as C-style escapes, so nothing can break the line, move the cursor or
// pass for a line of ours.
QString EscapedText(const QString& text);
