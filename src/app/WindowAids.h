#pragma once

#include <QString>

#include <functional>

#include "widgets/LogEntries.h" // the log marker, shared with every traffic log

struct PortIdentity;
class QAbstractButton;
class QComboBox;
class QWidget;
class TComboBox;

// Aids that sit around the two windows without changing their workflow: hints on how to reach the
// terminal, keyboard short cuts, accessible names, and what the system knows of each port.

// Main window: the Step 1 label shows a pointing hand and a tooltip; Ctrl+T in the window calls
// `openTerminal` (what the label's click does); the port and file boxes get accessible names.
void AddMainWindowAids(QWidget& window, QWidget& step1Label, QComboBox& portBox, QComboBox& fileBox,
                       std::function<void()> openTerminal);

// Terminal: Return in the command box presses `sendButton`; the command box and the log get accessible
// names.
void AddTerminalAids(QComboBox& commandBox, QAbstractButton& sendButton, QWidget& log);

// Gives entry `index` of the port box the identity as its tooltip (as plain text; nothing when the
// identity is empty). The closed box shows the tooltip of the selected entry.
void SetPortToolTip(TComboBox& box, int index, const PortIdentity& identity);
