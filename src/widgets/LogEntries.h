#pragma once

#include <QString>

#include "widgets/Color.h"

class TRichEditLog;

// How a traffic log shows its entries, for every window that shows traffic (the terminal, a station's
// device details): each entry on a line of its own, written at the start of the log's last line, which
// is then followed by an empty one.

// A line sent by hand or received: its text in `color`, control characters as visible symbols, then
// the marker in the marker's font.
void WriteMarkedLogEntry(TRichEditLog& log, const QString& text, TColor color);
// The sequencer's command echo: blue, appended to the last line, no marker.
void WriteEchoLogEntry(TRichEditLog& log, const QString& text);

// The marker that ends every marked entry: "~" drawn in Webdings where that font is installed. Where it
// is missing, "~" would read like device data, so the marker is U+25C2, a character the device's code
// page cannot produce.
QString LogMarker();
// The font the marker is drawn in; the one place that names it.
QString LogMarkerFont();
// The choice itself, for a font that did or did not resolve.
QString LogMarkerFor(bool markerFontResolves);
// Whether a font family is installed (and not only substituted by another).
bool FontFamilyResolves(const QString& family);
