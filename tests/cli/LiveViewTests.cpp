// The live view of tessaro-update: what one redraw writes for a terminal of a given size.

#include <QRegularExpression>
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "cli/LiveView.h"

namespace {

QStringList Devices(int count, int length) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("COM%1 ").arg(i + 1).leftJustified(length, u'x'));
    return lines;
}

// The rows the cursor is moved up by, 0 when it is not.
int CursorUp(const QString& text) {
    const auto match = QRegularExpression(QStringLiteral("\x1b\\[(\\d+)A")).match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The lines the text leaves on the screen, escape sequences and carriage returns taken out.
QStringList PrintedLines(const QString& text) {
    QString plain = text;
    plain.remove(QRegularExpression(QStringLiteral("\x1b\\[\\d*[A-Za-z]"))).remove(u'\r');
    QStringList lines = plain.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

TEST(LiveView, FitsTheWindowAndGetsBackToItsFirstLine) {
    struct Case {
        const char* what;
        LiveScreen screen;
        int devices;
        int length;        // of each device's line
        QStringList shown; // the view drawn before
        int lines;         // the view's lines now
        int up;            // rows moved up before drawing
        QString last;      // the view's last line (empty: a device's line)
    };
    const QList<Case> cases = {
        {"first drawing, room enough", {80, 24, false}, 3, 40, {}, 3, 0, {}},
        {"redraw goes back over the last view", {80, 24, false}, 3, 40, Devices(3, 40), 3, 3, {}},
        {"lines cut to the width, last column free", {20, 24, false}, 3, 40, Devices(3, 19), 3, 3, {}},
        {"more devices than rows: a summary line",
         {80, 5, false},
         10,
         40,
         {},
         4,
         0,
         "... and 7 more devices"},
        {"one more device than fits", {80, 4, false}, 4, 40, {}, 3, 0, "... and 2 more devices"},
        {"exactly rows - 1 devices need no summary", {80, 5, false}, 4, 40, {}, 4, 0, {}},
        {"a window of one row keeps only the summary",
         {80, 1, false},
         2,
         40,
         {},
         1,
         0,
         "... and 2 more devices"},
        {"window made narrower: the old lines wrapped", {30, 24, false}, 2, 40, Devices(2, 79), 2, 6, {}},
        {"window made lower: never above its top",
         {80, 3, false},
         5,
         40,
         Devices(5, 40),
         2,
         2,
         "... and 4 more devices"},
        {"no size known: 80 by 24", {0, 0, false}, 30, 100, {}, 23, 0, "... and 8 more devices"},
    };
    for (const Case& c : cases) {
        const LiveFrame frame = LiveRedraw(c.screen, Devices(c.devices, c.length), c.shown);
        const QStringList printed = PrintedLines(frame.text);
        EXPECT_EQ(printed, frame.shown) << c.what;
        EXPECT_EQ(printed.size(), c.lines) << c.what;
        EXPECT_EQ(CursorUp(frame.text), c.up) << c.what;
        const int columns = c.screen.columns > 0 ? c.screen.columns : 80;
        for (const QString& line : printed)
            EXPECT_LT(line.size(), columns) << c.what;
        if (!c.last.isEmpty())
            EXPECT_EQ(printed.value(printed.size() - 1), c.last) << c.what;
        else
            EXPECT_TRUE(printed.value(printed.size() - 1).startsWith(u"COM")) << c.what;
        EXPECT_TRUE(frame.text.contains(QStringLiteral("\x1b[J"))) << c.what; // the rest of the old view goes
    }
}

TEST(LiveView, DumbTerminalGetsPlainLinesOnlyWhenTheyChange) {
    const LiveScreen dumb{40, 3, true};
    const QStringList first{"COM1  /dev/a  opening", "COM2  /dev/b  opening", "COM3  /dev/c  opening",
                            "COM4  /dev/d  opening"};
    const LiveFrame one = LiveRedraw(dumb, first, {});
    EXPECT_FALSE(one.text.contains(u'\x1b'));
    EXPECT_FALSE(one.text.contains(u'\r'));
    EXPECT_EQ(one.text.count(u'\n'), 4); // a dumb terminal scrolls: every device is shown
    QStringList second = first;
    second[2] = QStringLiteral("COM3  /dev/c  reading the directory, a line longer than the width");
    const LiveFrame two = LiveRedraw(dumb, second, one.shown);
    EXPECT_EQ(two.text, second[2].left(39) + u'\n');
    EXPECT_EQ(LiveRedraw(dumb, second, two.shown).text, QString());
}

// A device that finished: its result line goes in front of the view, whole (it may be wider than the
// window: it is never drawn over), after the cursor went back to the view's first line; the view
// follows it. A dumb terminal gets the line with no cursor codes.
TEST(LiveView, FinishedLinesGoAboveTheViewWhole) {
    const QString result = QStringLiteral("COM1 /dev/pts/3 listed ").leftJustified(120, u'f') + u'\n';
    const LiveScreen screen{40, 10, false};
    const LiveFrame first = LiveRedraw(screen, Devices(3, 20), {});
    const LiveFrame frame = LiveRedraw(screen, Devices(2, 20), first.shown, result);
    EXPECT_EQ(CursorUp(frame.text), 3);
    const qsizetype clear = frame.text.indexOf(QStringLiteral("\x1b[J"));
    ASSERT_GE(clear, 0);
    EXPECT_EQ(frame.text.mid(clear + 3, result.size()), result);
    EXPECT_EQ(PrintedLines(frame.text), QStringList{result.chopped(1)} + Devices(2, 20));
    EXPECT_EQ(frame.shown, Devices(2, 20));

    const LiveScreen dumb{40, 10, true};
    const LiveFrame plain = LiveRedraw(dumb, Devices(2, 20), Devices(2, 20), result);
    EXPECT_EQ(plain.text, result); // the view did not change
}

} // namespace
