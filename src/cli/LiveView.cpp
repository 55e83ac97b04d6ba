/*
 * Redraws a block of status lines in place: LiveRedraw works out the text from the terminal's size
 * and the lines shown last, while LiveView keeps those lines between draws and writes the text.
 * Where the cursor can move, `shown_` must match what is on the screen, since the next redraw
 * counts its rows to find the top of the view.
 */
#include "cli/LiveView.h"

#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "cli/Console.h"
#include "platform/process/Terminal.h"

LiveFrame LiveRedraw(const LiveScreen& screen, const QStringList& lines, const QStringList& shown,
                     const QString& above) {
    const int columns = screen.columns > 1 ? screen.columns : 80;
    const int rows = screen.rows > 0 ? screen.rows : 24;
    const auto cut = [&](const QString& line) { return line.left(columns - 1); };
    LiveFrame frame;
    if (screen.dumb) {
        // Plain lines, each once: a device's line again only when it changed.
        frame.text = above;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Kept uncut, so a change beyond the cut still prints the line again.
            frame.shown.append(lines[i]);
            if (i >= shown.size() || shown[i] != lines[i]) frame.text += cut(lines[i]) + u'\n';
        }
        return frame;
    }
    // With 24 rows there is room for 23 lines; of 30, the first 22 are shown and the last line
    // says 8 more.
    const qsizetype room = std::max(1, rows - 1);
    if (lines.size() <= room) {
        for (const QString& line : lines)
            frame.shown.append(cut(line));
    } else {
        for (qsizetype i = 0; i + 1 < room; ++i)
            frame.shown.append(cut(lines[i]));
        const qsizetype more = lines.size() - (room - 1);
        frame.shown.append(cut(QStringLiteral("... and %1 more device%2")
                                   .arg(more)
                                   .arg(more == 1 ? QString() : QStringLiteral("s"))));
    }
    // The rows the last view takes now: a window made narrower may have wrapped its lines.
    qsizetype up = 0;
    // A 79-character line in a window now 40 wide takes (79 + 39) / 40 = 2 rows; an empty line
    // still takes one.
    for (const QString& line : shown)
        up += std::max<qsizetype>(1, (line.size() + columns - 1) / columns);
    up = std::min<qsizetype>(up, rows - 1);
    frame.text = QStringLiteral("\r");
    // Skipped at 0, because terminals read a count of 0 as 1.
    if (up > 0) frame.text += QStringLiteral("\x1b[%1A").arg(up);
    frame.text += QStringLiteral("\x1b[J") + above;
    for (const QString& line : frame.shown)
        frame.text += line + u'\n';
    return frame;
}

LiveScreen ScreenOfStdout() {
    LiveScreen screen;
    if (const TerminalSize size = StdoutTerminalSize(); size.columns > 0 && size.rows > 0) {
        screen.columns = size.columns;
        screen.rows = size.rows;
    }
    const char* term = std::getenv("TERM");
    screen.dumb = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
    return screen;
}

void LiveView::Draw(const QStringList& lines, const QString& above) {
    if (!on_) {
        if (!above.isEmpty()) console::Out(above);
        console::Flush();
        return;
    }
    lines_ = lines;
    const LiveFrame frame = LiveRedraw(ScreenOfStdout(), lines_, shown_, above);
    shown_ = frame.shown;
    console::Out(frame.text);
    console::Flush();
}

void LiveView::Drop(qsizetype index) {
    // On other terminals the entry must stay: its row is still on the screen and counts towards
    // the way up.
    if (on_ && ScreenOfStdout().dumb && index < shown_.size()) shown_.removeAt(index);
}

void LiveView::MakeWay(const std::function<void()>& say) {
    if (!on_ || shown_.isEmpty()) {
        say();
        return;
    }
    const LiveScreen screen = ScreenOfStdout();
    if (!screen.dumb) {
        // Given no lines, the redraw just erases the view; clearing `shown_` then keeps the next
        // one from moving up over the message.
        console::Out(LiveRedraw(screen, {}, shown_).text);
        console::Flush();
        shown_.clear();
    }
    say();
    Redraw();
}
