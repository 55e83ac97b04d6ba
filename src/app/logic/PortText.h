#pragma once

#include <QStringView>

// The port number in the text of the port box: what follows the first "COM" up to the first
// "(" after it, as an integer. 0 when there is no "COM" or no integer behind it.
int PortNumberFromText(QStringView text);
