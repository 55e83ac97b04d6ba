#pragma once

#include <QCommandLineParser>
#include <QStringList>

// The first argument Qt's command line parser cannot take, in the order the arguments stand, so
// that a program can name that argument in its own one-line message.
struct ArgumentFault {
    enum Kind {
        None,
        // An unknown option, a value after "=" for an option that takes none, or, where the
        // program takes no other arguments, an argument that is no option ("--" included).
        Unknown,
        // The last argument is an option whose value is missing.
        MissingValue,
    };
    Kind kind = None;
    qsizetype index = -1; // into the arguments
};

// Parses `arguments` (the program name first) with `parser`. On return the parser holds the
// parse of the arguments before the fault, or of all of them when there is none: the values
// given before the faulty argument can be checked first, as they came first.
ArgumentFault ParseUpToFirstFault(QCommandLineParser& parser, const QStringList& arguments,
                                  bool takesOtherArguments);
