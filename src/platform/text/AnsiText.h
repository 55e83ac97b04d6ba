#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Conversion between text and the system's ANSI code page. On Windows this is the active code page
// (CP_ACP). Elsewhere it is Windows-1252, which every one of the 256 byte values decodes in: the five
// bytes that code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the C1 control with the
// same number, as Windows does, so decoding and encoding again gives back every byte unchanged.

// Decodes bytes of the ANSI code page. Never fails; an empty view gives an empty string.
QString AnsiDecode(QByteArrayView bytes);

// Encodes text in the ANSI code page. A character the code page has no form for becomes "?", one per
// code point (a surrogate pair gives a single "?").
QByteArray AnsiEncode(QStringView text);
