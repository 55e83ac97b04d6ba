#include "app/CommandLine.h"

#include <QCommandLineParser>

#include "platform/text/ArgumentFault.h"
#include "platform/text/EscapedText.h"
#include "widgets/QtOptions.h"

#include "platform/ports/PortNumbers.h"
#include "startup/OptionFault.h"

#ifndef UPDATESUPPORT_VERSION
// Used when the build defines no version. A replacement must be a string literal too, since
// VersionText hands the macro to QStringLiteral.
#define UPDATESUPPORT_VERSION "unknown"
#endif

namespace {

// Our options, then Qt's. One or two dashes for every one of them, as Qt takes its own.
void AddOptions(QCommandLineParser& parser) {
    // Without this mode Qt would read "-port" as the four short options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The descriptions stay empty because UsageText is written by hand; a new option needs its
    // line there as well. The third field, the value's name, is what makes port and record take a
    // value.
    parser.addOptions({
        {{"h", "help"}, {}},
        {"help-all", {}},
        {{"v", "version"}, {}},
        {"simulate", {}},
        {"terminal", {}},
        {"port", {}, "COM<n>=<path>"},
        {"record", {}, "FILE"},
    });
    AddQtOptions(parser);
}

// The option an argument names: without its dashes and a value after "=".
QString OptionName(const QString& argument) {
    // "--port=COM3=/dev/x" gives "port": two dashes go, then everything from the first "=" on.
    // "-record" loses one dash and gives "record".
    return argument.mid(argument.startsWith(u"--") ? 2 : 1).section(u'=', 0, 0);
}

QString Quoted(const QString& argument) {
    return u'"' + EscapedText(argument) + u'"';
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    QCommandLineParser parser;
    AddOptions(parser);
    const ArgumentFault fault = ParseUpToFirstFault(parser, arguments, false);

    // The values given before a faulty argument, in their order.
    qsizetype portsSeen = 0, recordsSeen = 0;
    for (const QString& name : parser.optionNames()) {
        if (name == u"port") {
            const QString value = parser.values(name).at(portsSeen++);
            const auto entry = ParsePortArgument(value);
            if (!entry) {
                result.error =
                    QStringLiteral("bad --port value %1: expected COM<n>=<path> with n from 1 to 255")
                        .arg(Quoted(value));
                return result;
            }
            for (const auto& existing : result.ports)
                if (existing.first == entry->first) {
                    result.error = QStringLiteral("COM%1 is given twice").arg(entry->first);
                    return result;
                }
            result.ports.append(*entry);
        } else if (name == u"record") {
            result.record = parser.values(name).at(recordsSeen++); // the last counts
            if (result.record.isEmpty()) {
                result.error = QStringLiteral("--record needs a file name");
                return result;
            }
        }
    }
    if (fault.kind == ArgumentFault::Unknown) {
        result.error = ArgumentFaultText(fault, arguments, FaultHint::SeeHelp);
        return result;
    }
    if (fault.kind == ArgumentFault::MissingValue) {
        const QString& argument = arguments.at(fault.index);
        const QString name = OptionName(argument);
        if (name == u"port")
            result.error = QStringLiteral("--port needs a value COM<n>=<path>");
        else if (name == u"record")
            result.error = QStringLiteral("--record needs a file name");
        else
            result.error = QStringLiteral("%1 needs a value").arg(Quoted(argument));
        return result;
    }
    result.simulate = parser.isSet("simulate");
    result.terminal = parser.isSet("terminal");
    result.help = parser.isSet("help");
    result.helpAll = parser.isSet("help-all");
    result.version = parser.isSet("version");
    return result;
}

// The text passes through arg(), so a literal "%" followed by a digit must not be added to it: it
// would be taken for a placeholder.
QString UsageText(const QString& programName) {
    return QStringLiteral(
               "Usage: %1 [--port COM<n>=<path>]... [--simulate] [Qt options]\n"
               "\n"
               "Updates a Tessaro device over a serial port, in four steps: select the port, read\n"
               "the SD card's directory (Get DIR), pick an update file, start the update.\n"
               "\n"
               "  --port COM<n>=<path>  list the serial device <path> as port COM<n> (n 1 to 255);\n"
               "                        may be given more than once\n"
               "  --simulate            start a simulated Tessaro device on a pseudo-terminal and\n"
               "                        list it as a port, so the tool can be tried without one\n"
               "  --record FILE         append every line of the traffic log, timed, to FILE\n"
               "  --terminal            show the terminal window at start and open the selected\n"
               "                        port in it (COM Open)\n"
               "  -h, --help            show this text\n"
               "  --help-all            show this text and the options Qt takes (-style Fusion,\n"
               "                        -platform offscreen, ...)\n"
               "  -v, --version         show the version\n"
               "\n"
               "Ports given here are listed after the serial ports found on the machine, so the\n"
               "port search selects the last of them.\n"
               "\n"
               "The terminal window (the traffic on the line, the port opened and closed by hand,\n"
               "command lines typed and sent) opens with a click on the \"Step 1\" label or with\n"
               "Ctrl+T in the main window.\n"
               "\n"
               "Label colours: black not done, blue running, green done, red failed.\n"
               "\n"
               "To open a serial device your user must be in the dialout group:\n"
               "  sudo usermod -aG dialout $USER    (then log in again)\n")
        .arg(programName);
}

QString UsageTextAll(const QString& programName) {
    return UsageText(programName) + QtOptionsHelp();
}

QString VersionText(const QString& programName) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the program name is
    // left as it is.
    return QStringLiteral("%1 %2\n").arg(programName, QStringLiteral(UPDATESUPPORT_VERSION));
}
