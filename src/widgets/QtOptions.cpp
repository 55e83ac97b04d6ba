#include "widgets/QtOptions.h"

#include <QCommandLineParser>

namespace {

// The options QApplication and QGuiApplication take for themselves. Qt accepts them with one or
// two dashes and the value apart or after "="; this program only has to know them, so that they
// and their values pass, and list them in --help-all.
struct QtOption {
    const char* names;       // blank-separated; the help shows the first
    const char* value;       // how the help names the value; nullptr: the option takes none
    const char* description; // nullptr: not in the help
    bool helpShowsEveryName = false;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "<name>[:<options>]", "the windowing platform: xcb, wayland, offscreen, ..."},
    {"platformpluginpath", "<path>", "where to look for platform plugins"},
    {"platformtheme", "<name>", "the platform theme"},
    {"plugin", "<name>", "load an input plugin"},
    {"style", "<name>", "the widget style, e.g. Fusion or Windows"},
    {"stylesheet", "<file>", "an application style sheet"},
    {"qwindowgeometry geometry", "<geometry>", "the main window's geometry (-geometry on X11)"},
    {"qwindowtitle title", "<title>", "the main window's title (-title on X11)"},
    {"qwindowicon icon", "<file>", "the windows' icon (-icon on X11)"},
    {"display", "<host:screen>", "the X server to use"},
    {"name", "<name>", "the application name on X11"},
    {"session", "<id>", "restore an X11 session"},
    {"reverse", nullptr, "right-to-left layout"},
    {"widgetcount", nullptr, "print the number of widgets at the end"},
    {"nograb dograb sync", nullptr, "X11 debugging aids", true},
    {"qmljsdebugger", "<options>", nullptr},
};

QStringList Names(const QtOption& option) {
    return QString::fromLatin1(option.names).split(u' ');
}

} // namespace

void AddQtOptions(QCommandLineParser& parser) {
    for (const QtOption& option : kQtOptions)
        parser.addOption({Names(option), {}, option.value ? QString::fromLatin1(option.value) : QString()});
}

QString QtOptionsHelp() {
    QString text = QStringLiteral("\nQt options (one or two dashes; the value may follow after \"=\"):\n");
    for (const QtOption& option : kQtOptions) {
        if (!option.description) continue;
        const QStringList names = Names(option);
        QString usage =
            u'-' + (option.helpShowsEveryName ? names.join(QStringLiteral(", -")) : names.first());
        if (option.value) usage += u' ' + QString::fromLatin1(option.value);
        text += QStringLiteral("  %1 %2\n").arg(usage, -29).arg(QString::fromLatin1(option.description));
    }
    return text;
}
