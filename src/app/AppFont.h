#pragma once

#include <QFont>

// The windows' font: Tahoma, 13 pixels high (Qt substitutes a similar face where it is missing).
inline QFont WindowFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    return font;
}
