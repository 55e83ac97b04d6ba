#pragma once

#include <QStringView>

// The period in milliseconds of a command's option text such as "[1](100)": the integer strictly
// between the first "(" and the first ")". 1000 when either is missing, ")" comes first, or the
// text between them is not an integer. A period below 1 would never let the timer fire, so it
// counts as 1.
int PeriodFromOptionText(QStringView optionText);
