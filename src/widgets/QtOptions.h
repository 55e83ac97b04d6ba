#pragma once

#include <QString>

class QCommandLineParser;
// The options QApplication takes for itself, for every window program's parser: known, so that they
// and their values pass; Qt reads them when the application object is made.
void AddQtOptions(QCommandLineParser& parser);
// Their part of --help-all.
QString QtOptionsHelp();
