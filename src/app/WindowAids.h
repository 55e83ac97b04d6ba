#pragma once

#include <QString>

struct PortIdentity;
class TComboBox;
class TFormMain;
class TFormTerminal;

// Aids that sit around the two windows without changing their workflow: hints on how to reach the
// terminal, keyboard short cuts, accessible names, and what the system knows of each port.

// Main window: the Step 1 label shows a pointing hand and a tooltip; Ctrl+T opens the terminal as the
// label's click does; the combo boxes get accessible names.
void AddMainWindowAids(TFormMain& form);

// Terminal: Return in the command box presses "Send"; the command box and the log get accessible
// names.
void AddTerminalAids(TFormTerminal& form);

// Gives entry `index` of the port box the identity as its tooltip (as plain text; nothing when the
// identity is empty). The closed box shows the tooltip of the selected entry.
void SetPortToolTip(TComboBox& box, int index, const PortIdentity& identity);

// The marker that ends every log entry: "~" drawn in Webdings where that font is installed. Where it is
// missing, "~" would read like device data, so the marker is U+25C2, a character the device's code page
// cannot produce.
QString LogMarker();
// The choice itself, for a font that did or did not resolve.
QString LogMarkerFor(bool markerFontResolves);
// Whether a font family is installed (and not only substituted by another).
bool FontFamilyResolves(const QString& family);
