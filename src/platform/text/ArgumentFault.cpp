#include "platform/text/ArgumentFault.h"

#include <algorithm>

ArgumentFault ParseUpToFirstFault(QCommandLineParser& parser, const QStringList& arguments,
                                  bool takesOtherArguments) {
    // Qt's parser reads every argument and keeps only its last message. Whether the first `count`
    // arguments hold a fault: a "--" after them ends the options, or becomes the value of an
    // option that is still waiting for one, so that a value the cut left out is no fault.
    const auto clean = [&](qsizetype count) {
        return parser.parse(arguments.mid(0, count) << QStringLiteral("--")) &&
               (takesOtherArguments || parser.positionalArguments().isEmpty());
    };
    const qsizetype size = std::max<qsizetype>(arguments.size(), 1);
    ArgumentFault fault;
    if (!clean(size)) {
        // Qt's parser reads left to right and an argument only ever takes the one after it, so
        // the first cut that holds a fault ends with the faulty argument.
        qsizetype index = 1;
        while (index + 1 < size && clean(index + 1))
            ++index;
        fault = {ArgumentFault::Unknown, index};
        parser.parse(arguments.mid(0, index));
    } else if (!parser.parse(arguments.isEmpty() ? QStringList{QString()} : arguments)) {
        fault = {ArgumentFault::MissingValue, size - 1};
        parser.parse(arguments.mid(0, size - 1));
    }
    return fault;
}
