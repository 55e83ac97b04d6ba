// Every option a program's --help names is in its manual page.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Runs four programs with --help, collects the long options from standard output and looks each up
// in that program's page. A failed ASSERT ends the test for the remaining programs too, while
// missing options are all reported.
TEST(ManualPages, EveryOptionOfEveryProgramIsDocumented) {
    struct Program {
        const char* path;
        const char* page;
    };
    for (const Program p : {Program{UPDATESUPPORT_PROGRAM, "UpdateSupport.1"},
                            Program{TESSARO_UPDATE_PROGRAM, "tessaro-update.1"},
                            Program{TESSARO_STATION_PROGRAM, "tessaro-station.1"},
                            Program{TESSARO_SIM_PROGRAM, "tessaro-sim.1"}}) {
        SCOPED_TRACE(p.page);
        QProcess program;
        program.start(QString::fromUtf8(p.path), {"--help"});
        ASSERT_TRUE(program.waitForFinished(20000));
        const QString help = QString::fromLocal8Bit(program.readAllStandardOutput());
        QFile file(QStringLiteral(MANUAL_PAGES "/") + p.page);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Roff source may write hyphens as \-, so \-\-json has to become --json before the search.
        const QString page =
            QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        QStringList options;
        // The lookbehind skips dashes inside a longer run or word, such as a--b.
        for (auto it = QRegularExpression(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*")).globalMatch(help);
             it.hasNext();)
            options.append(it.next().captured());
        options.removeDuplicates();
        // Without a minimum, empty help would pass with nothing checked.
        EXPECT_GE(options.size(), 3) << help.toStdString();
        // The lookahead keeps --result from being satisfied by --results.
        for (const QString& option : options)
            EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(option) + QStringLiteral("(?![a-z-])"))
                            .match(page)
                            .hasMatch())
                << option.toStdString();
    }
}

} // namespace
