#pragma once

// Turning fuzz input into text, shared by the text targets.
//
// Byte 0 picks the form of the rest: ANSI bytes, UTF-16 code units (little-endian pairs; an odd
// last byte is ignored), or tokens, where each byte picks one entry of a word list (so inputs
// reach the keywords that the code looks for without having to guess them byte by byte).

#include "platform/text/AnsiText.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

enum class TextForm { Ansi, Utf16, Tokens };

inline QString Utf16Text(const uint8_t* data, size_t size) {
    QString text;
    text.reserve(static_cast<qsizetype>(size / 2));
    for (size_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8))));
    return text;
}

template <size_t N> QString TokenText(const uint8_t* data, size_t size, const char16_t* const (&words)[N]) {
    QString text;
    for (size_t i = 0; i < size; ++i)
        text.append(QString::fromUtf16(words[data[i] % N]));
    return text;
}

inline std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

inline QString FromU16(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}
