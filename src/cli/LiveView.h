#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The terminal the live view is drawn on: its size, and whether it understands cursor movement
// (a "dumb" terminal does not).
struct LiveScreen {
    int columns = 80;
    int rows = 24;
    bool dumb = false;
};

// One redraw of the live view: the text to write, and the lines now on the screen (the `shown` of
// the next redraw).
struct LiveFrame {
    QString text;
    QStringList shown;
};

// Replaces the view last drawn (`shown`, empty at first) with `lines`. Each line is cut to the width
// (the last column stays free, so no line wraps) and the view takes at most rows - 1 lines, the last
// of them telling how many more devices there are; so the cursor can always get back to its first
// line, also after the window was made smaller. A dumb terminal gets no cursor codes: only the lines
// that changed, one after the other.
// `above` (whole lines, each with its line end) is written in front of the view, where it stays: the
// lines of devices that finished.
LiveFrame LiveRedraw(const LiveScreen& screen, const QStringList& lines, const QStringList& shown,
                     const QString& above = {});

// The terminal on standard output as it is now; a terminal named "dumb" (or none) takes no cursor
// movement.
LiveScreen ScreenOfStdout();

// The live view of a command at the bottom of the terminal: the lines it is given, redrawn in place
// to fit the window as it is now, below the lines printed above it, which stay. Off, it draws nothing
// and prints the lines above plainly. Writes through the console's checked writer.
class LiveView {
public:
    explicit LiveView(bool on) : on_(on) {}
    bool On() const { return on_; }

    // Draws `lines` in place of the view, with `above` (whole lines, each with its line end) written
    // in front of it.
    void Draw(const QStringList& lines, const QString& above = {});
    // Writes `above` in front of the view, which is drawn again as it was.
    void Print(const QString& above) { Draw(lines_, above); }
    // Draws the view again as it was, for the window's new size.
    void Redraw() { Draw(lines_); }
    // A dumb terminal compares its lines one by one: the line at `index` has left the view.
    void Drop(qsizetype index);
    // The view makes way for a message on standard error (the same terminal) and comes back below it.
    void MakeWay(const std::function<void()>& say);

private:
    bool on_;
    QStringList lines_;
    QStringList shown_;
};
