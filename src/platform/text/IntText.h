#pragma once

#include <QStringView>

// The text's value as an integer, or `fallback` when it is not one (leading blanks allowed, an
// optional sign, decimal digits, or "$"/"0x" hexadecimal).
int StrToIntDef(QStringView text, int fallback);
