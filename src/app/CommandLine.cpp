#include "app/CommandLine.h"

#include "platform/text/EscapedText.h"

#include "platform/ports/PortNumbers.h"

#ifndef UPDATESUPPORT_VERSION
#define UPDATESUPPORT_VERSION "unknown"
#endif

namespace {

// The options QApplication and QGuiApplication take for themselves, with whether a value follows.
// Qt accepts them with one or two dashes and the value also after "=".
struct QtOption {
    const char16_t* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {u"platform", true},        {u"platformpluginpath", true},
    {u"platformtheme", true},   {u"plugin", true},
    {u"qwindowgeometry", true}, {u"qwindowicon", true},
    {u"qwindowtitle", true},    {u"geometry", true},
    {u"title", true},           {u"icon", true},
    {u"display", true},         {u"name", true},
    {u"session", true},         {u"style", true},
    {u"stylesheet", true},      {u"qmljsdebugger", true},
    {u"reverse", false},        {u"widgetcount", false},
    {u"nograb", false},         {u"dograb", false},
    {u"sync", false},
};

// The Qt option an argument names, if any ("-style", "--style", "-style=Fusion").
const QtOption* FindQtOption(const QString& arg, bool* valueAttached) {
    if (!arg.startsWith(u'-') || arg == u"-" || arg == u"--") return nullptr;
    QStringView name = QStringView(arg).mid(arg.startsWith(u"--") ? 2 : 1);
    const qsizetype equals = name.indexOf(u'=');
    *valueAttached = equals >= 0;
    if (equals >= 0) name = name.left(equals);
    for (const QtOption& option : kQtOptions)
        if (name == QStringView(option.name))
            return (*valueAttached && !option.takesValue) ? nullptr : &option;
    return nullptr;
}

QString Quoted(const QString& argument) {
    return u'"' + EscapedText(argument) + u'"';
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        bool valueAttached = false;
        if (arg == u"--help" || arg == u"-h") {
            result.help = true;
        } else if (arg == u"--help-all") {
            result.helpAll = true;
        } else if (arg == u"--version" || arg == u"-v") {
            result.version = true;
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
        } else if (arg == u"--terminal") {
            result.terminal = true;
        } else if (arg == u"--record" || arg.startsWith(u"--record=")) {
            result.record = arg == u"--record" ? arguments.value(++i) : arg.mid(9);
            if (result.record.isEmpty()) {
                result.error = QStringLiteral("--record needs a file name");
                return result;
            }
        } else if (const QtOption* qt = FindQtOption(arg, &valueAttached)) {
            // Qt takes it (and its value) from the arguments the application object gets.
            if (qt->takesValue && !valueAttached) {
                if (i + 1 >= arguments.size()) {
                    result.error = QStringLiteral("%1 needs a value").arg(Quoted(arg));
                    return result;
                }
                ++i;
            }
        } else {
            result.error = QStringLiteral("unknown option %1 (see --help)").arg(Quoted(arg));
            return result;
        }
    }
    return result;
}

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
    return UsageText(programName) +
           QStringLiteral(
               "\n"
               "Qt options (one or two dashes; the value may follow after \"=\"):\n"
               "  -platform <name>[:<options>]  the windowing platform: xcb, wayland, offscreen, ...\n"
               "  -platformpluginpath <path>    where to look for platform plugins\n"
               "  -platformtheme <name>         the platform theme\n"
               "  -plugin <name>                load an input plugin\n"
               "  -style <name>                 the widget style, e.g. Fusion or Windows\n"
               "  -stylesheet <file>            an application style sheet\n"
               "  -qwindowgeometry <geometry>   the main window's geometry (-geometry on X11)\n"
               "  -qwindowtitle <title>         the main window's title (-title on X11)\n"
               "  -qwindowicon <file>           the windows' icon (-icon on X11)\n"
               "  -display <host:screen>        the X server to use\n"
               "  -name <name>                  the application name on X11\n"
               "  -session <id>                 restore an X11 session\n"
               "  -reverse                      right-to-left layout\n"
               "  -widgetcount                  print the number of widgets at the end\n"
               "  -nograb, -dograb, -sync       X11 debugging aids\n");
}

QString VersionText(const QString& programName) {
    return QStringLiteral("%1 %2\n").arg(programName, QStringLiteral(UPDATESUPPORT_VERSION));
}
