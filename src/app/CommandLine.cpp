#include "CommandLine.h"

#include "ports/PortTable.h"

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == u"--help" || arg == u"-h") {
            result.help = true;
        } else if (arg == u"--simulate") {
            result.simulate = true;
        } else if (arg == u"--port" || arg.startsWith(u"--port=")) {
            QString value;
            if (arg == u"--port") {
                if (i + 1 >= arguments.size()) {
                    result.error = QStringLiteral("--port needs a value COM<n>=<path>");
                    return result;
                }
                value = arguments[++i];
            } else {
                value = arg.mid(7);
            }
            const auto entry = ParsePortArgument(value);
            if (!entry) {
                result.error =
                    QStringLiteral("bad --port value \"%1\": expected COM<n>=<path> with n from 1 to 255")
                        .arg(value);
                return result;
            }
            for (const auto& existing : result.ports)
                if (existing.first == entry->first) {
                    result.error = QStringLiteral("COM%1 is given twice").arg(entry->first);
                    return result;
                }
            result.ports.append(*entry);
        } else {
            result.error = QStringLiteral("unknown option \"%1\" (see --help)").arg(arg);
            return result;
        }
    }
    return result;
}

QString UsageText(const QString& programName) {
    return QStringLiteral(
               "Usage: %1 [--port COM<n>=<path>]... [--simulate]\n"
               "\n"
               "Updates a Tessaro device over a serial port.\n"
               "\n"
               "  --port COM<n>=<path>  list the serial device <path> as port COM<n> (n 1 to 255);\n"
               "                        may be given more than once\n"
               "  --simulate            start a simulated Tessaro device on a pseudo-terminal and\n"
               "                        list it as a port, so the tool can be tried without one\n"
               "  --help                show this text\n"
               "\n"
               "Ports given here are listed after the serial ports found on the machine, so the\n"
               "port search selects the last of them.\n")
        .arg(programName);
}
