/*
 * Checks the log widget through the calls its writers make: place the selection on the last line,
 * set attributes, insert text, add an empty line. The helpers WriteEntry, WriteEcho and ClearLog
 * repeat those sequences and rely on one rule, that the log ends in an empty line that takes the
 * next entry. The tests then read back text, line starts and attributes, and go on to the line
 * limit and scrolling.
 */
#include "QtPrinters.h"
#include "widgets/TRichEditLog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int kSymbolCharset = 2;

// The entry the terminal writes: text in a colour, then the marker, then an empty line; as one edit
// block or as separate edits.
void WriteEntry(TRichEditLog& log, const QString& text, TColor color, bool batched = true) {
    // Holds the edit block open to the end of the function when batched; empty otherwise, so each
    // call is an edit of its own.
    std::optional<TRichEditLog::EditBlock> block;
    if (batched) block.emplace(log);
    // The last counted line is the empty one waiting for this entry: after "vr~\n\n" the count is
    // 2 and n is 1. A log with no lines gives 0 rather than -1.
    const int n = std::max(log.LinesCount() - 1, 0);
    log.SetSelStart(log.LineIndex(n));
    log.SetSelLength(0);
    log.SelAttributes.SetColor(color);
    log.SetSelText(text);
    // The caret now stands after the text with nothing selected, so the font set next applies to
    // the marker and not to the text before it. The colour is not set again and carries over to
    // the marker.
    log.SetSelLength(0);
    log.SelAttributes.SetName("Webdings");
    log.SelAttributes.SetCharset(kSymbolCharset);
    log.SetSelText("~");
    log.SetSelLength(0);
    // Back to the log's own font, since the next entry sets only a colour before its text.
    log.SelAttributes.SetName(log.Font().Name);
    log.SelAttributes.SetCharset(log.Font().Charset);
    log.LinesAdd("");
}

// The sequencer's echo: the command appended to the last line, in a colour, then an empty line.
void WriteEcho(TRichEditLog& log, const QString& command, TColor color) {
    TRichEditLog::EditBlock block(log);
    const int n = std::max(log.LinesCount() - 1, 0);
    // SetLine replaces the whole line, so what it already holds has to be part of the new text.
    const QString text = log.Line(n) + command;
    log.SetSelStart(log.LineIndex(n));
    log.SelAttributes.SetColor(color);
    log.SetLine(n, text);
    log.LinesAdd("");
}

// Clear() leaves no lines at all; the empty line added last is the one the first entry is written
// on.
void ClearLog(TRichEditLog& log) {
    log.Clear();
    log.SetSelStart(0);
    log.SetSelLength(0);
    log.LinesAdd("");
}

// A log shown at 300 x 200 pixels, cleared, then `entries` red entries written: more than a page.
void ShowFilled(TRichEditLog& log, int entries) {
    log.resize(300, 200);
    log.show();
    // ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    ClearLog(log);
    for (int i = 0; i < entries; ++i)
        WriteEntry(log, QString::number(i), clRed);
}

struct CharAttributes {
    TColor color;
    QString name;
    int charset;
};

// The attributes of the character at index, read back through a one-character selection.
CharAttributes AttributesAt(TRichEditLog& log, int index) {
    // This moves the selection, so anything about the caret has to be checked before the first
    // call.
    log.SetSelStart(index);
    log.SetSelLength(1);
    return {log.SelAttributes.Color(), log.SelAttributes.Name(), log.SelAttributes.Charset()};
}

// Each newline ends a line, and text after the last newline counts as one more: "a\nb" and "a\n\n"
// both give 2, while "a\n" gives 1.
TEST(RichEditLog, CountLeavesOutTheFinalEmptyLine) {
    TRichEditLog log;
    struct Case {
        QString text;
        int count;
    };
    const Case cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n", 2}, {"\n", 1}, {"\n\n", 2}};
    for (const Case& c : cases) {
        log.setPlainText(c.text);
        EXPECT_EQ(log.LinesCount(), c.count) << c.text.toStdString();
    }

    log.setPlainText("ab\ncde\n");
    EXPECT_EQ(log.LineIndex(0), 0);
    EXPECT_EQ(log.LineIndex(1), 3);
    // The final empty line is not counted but still has a start: 3 characters for "ab\n" and 4 for
    // "cde\n" make 7. Lines past it give -1, and their text is empty.
    EXPECT_EQ(log.LineIndex(2), 7);
    EXPECT_EQ(log.LineIndex(3), -1);
    EXPECT_EQ(log.Line(1), "cde");
    EXPECT_EQ(log.Line(2), "");
    EXPECT_EQ(log.Line(9), "");
}

TEST(RichEditLog, EntriesStandOneALineInTheirAttributes) {
    // Batched or not, the entries must come out the same.
    for (const bool batched : {true, false}) {
        SCOPED_TRACE(batched ? "in edit blocks" : "as separate edits");
        TRichEditLog log;
        ClearLog(log);
        EXPECT_EQ(log.LinesCount(), 1);
        EXPECT_EQ(log.Line(0), "");

        WriteEntry(log, "vr", clBlue, batched);
        WriteEntry(log, "OK", clRed, batched);

        EXPECT_EQ(log.LinesCount(), 3);
        EXPECT_EQ(log.Line(0), "vr~");
        EXPECT_EQ(log.Line(1), "OK~");
        EXPECT_EQ(log.Line(2), "");
        EXPECT_EQ(log.toPlainText(), "vr~\nOK~\n\n");
        EXPECT_EQ(log.textCursor().position(), log.LineIndex(3)); // the caret follows the writes

        const CharAttributes text = AttributesAt(log, 0);
        EXPECT_EQ(text.color, clBlue);
        EXPECT_EQ(text.name, "Consolas");
        EXPECT_EQ(text.charset, 0);
        // Index 2 is the "~" after "vr".
        const CharAttributes marker = AttributesAt(log, 2);
        EXPECT_EQ(marker.color, clBlue);
        EXPECT_EQ(marker.name, "Webdings");
        EXPECT_EQ(marker.charset, kSymbolCharset);
        const CharAttributes received = AttributesAt(log, log.LineIndex(1));
        EXPECT_EQ(received.color, clRed);
        EXPECT_EQ(received.name, "Consolas");
        EXPECT_EQ(received.charset, 0);
        const CharAttributes receivedMarker = AttributesAt(log, log.LineIndex(1) + 2);
        EXPECT_EQ(receivedMarker.color, clRed);
        EXPECT_EQ(receivedMarker.name, "Webdings");
    }
}

TEST(RichEditLog, ClearInsideAnEditBlock) {
    TRichEditLog log;
    ClearLog(log);
    WriteEntry(log, "old", clBlue);
    {
        // Blocks nest three deep here, as WriteEntry opens its own. The checks wait until all have
        // closed, and then only what was written after the clearing remains.
        TRichEditLog::EditBlock outer(log);
        ClearLog(log);
        TRichEditLog::EditBlock inner(log);
        WriteEntry(log, "new", clRed);
    }
    EXPECT_EQ(log.toPlainText(), "new~\n\n");
    EXPECT_EQ(log.textCursor().position(), log.LineIndex(2));
    EXPECT_EQ(AttributesAt(log, 0).color, clRed);
}

TEST(RichEditLog, SelectionInsertsTextAndLeavesTheCaretAfterIt) {
    TRichEditLog log;
    log.setPlainText("hello world");

    log.SetSelStart(6);
    log.SetSelLength(5);
    EXPECT_EQ(log.SelText(), "world");
    log.SelAttributes.SetColor(clGreen);
    log.SetSelText("there");
    EXPECT_EQ(log.toPlainText(), "hello there");
    // The insertion replaced the five selected characters, and the caret stands at 6 + 5 = 11 with
    // nothing selected.
    EXPECT_EQ(log.SelStart(), 11);
    EXPECT_EQ(log.SelLength(), 0);
    EXPECT_EQ(AttributesAt(log, 6).color, clGreen);
    EXPECT_NE(AttributesAt(log, 0).color, clGreen);

    log.SetSelStart(100); // kept within the text
    EXPECT_EQ(log.SelStart(), 11);
    log.SetSelStart(0);
    log.SetSelLength(100);
    EXPECT_EQ(log.SelLength(), 11);
}

TEST(RichEditLog, SetLineReplacesOneLineInTheSelectionColour) {
    TRichEditLog log;
    log.setPlainText("first\nsecond\nthird");

    // SetLine takes its colour from the selection's attributes, so those are set first, with the
    // caret on the line.
    log.SetSelStart(log.LineIndex(1));
    log.SelAttributes.SetColor(clBlue);
    log.SetLine(1, "SD DIR");

    EXPECT_EQ(log.toPlainText(), "first\nSD DIR\nthird");
    EXPECT_EQ(AttributesAt(log, log.LineIndex(1)).color, clBlue);
    // The last character of "SD DIR", to show that the colour covers the whole line and, with the
    // checks below, stops there.
    EXPECT_EQ(AttributesAt(log, log.LineIndex(1) + 5).color, clBlue);
    EXPECT_NE(AttributesAt(log, 0).color, clBlue);
    EXPECT_NE(AttributesAt(log, log.LineIndex(2)).color, clBlue);

    // A line that does not exist is ignored.
    log.SetLine(7, "nowhere");
    EXPECT_EQ(log.toPlainText(), "first\nSD DIR\nthird");
}

TEST(RichEditLog, EchoAppendsTheCommandToTheLastLine) {
    TRichEditLog log;
    ClearLog(log);
    WriteEcho(log, "SD DIR", clBlue);
    WriteEntry(log, "OK", clRed);
    // An empty command still uses up the waiting line and adds a new one, hence the three newlines
    // at the end.
    WriteEcho(log, "", clBlue);

    EXPECT_EQ(log.toPlainText(), "SD DIR\nOK~\n\n\n");
    EXPECT_EQ(log.LinesCount(), 4);
    EXPECT_EQ(AttributesAt(log, 0).color, clBlue);
}

// The new line starts on a line of its own whether or not the text ended in a newline: "abc" and
// "abc\n" both become two lines.
TEST(RichEditLog, LinesAddMakesANewLastLine) {
    TRichEditLog log;
    log.setPlainText("abc");
    log.LinesAdd("x");
    EXPECT_EQ(log.LinesCount(), 2);
    EXPECT_EQ(log.Line(1), "x");

    log.setPlainText("abc\n");
    log.LinesAdd("x");
    EXPECT_EQ(log.LinesCount(), 2);
    EXPECT_EQ(log.Line(1), "x");

    log.Clear();
    log.LinesAdd("");
    EXPECT_EQ(log.LinesCount(), 1);
    log.LinesAdd("");
    EXPECT_EQ(log.LinesCount(), 2);
}

TEST(RichEditLog, TextGoesInLiterally) {
    TRichEditLog log;
    ClearLog(log);
    WriteEntry(log, "<b>x</b> &amp; <!-- -->", clRed);

    EXPECT_EQ(log.Line(0), "<b>x</b> &amp; <!-- -->~");
    log.SetSelStart(1);
    log.SetSelLength(1);
    // The selected character is the "b" of the tag itself; as markup it would not be in the text
    // at all.
    EXPECT_EQ(log.textCursor().charFormat().fontWeight(), QFont::Normal);
}

TEST(RichEditLog, VisibleLineTextKeepsEveryTextOnOneLine) {
    struct Case {
        QString text;
        QString visible;
    };
    // Control characters become their picture at U+2400 plus the code, so ESC, 0x1B, gives U+241B;
    // DEL gives U+2421. The Unicode line and paragraph separators get visible signs too, and
    // U+FDD0 and U+FDD1, which QTextDocument uses to mark frames, become U+FFFD. Other text passes
    // unchanged.
    const Case cases[] = {
        {"\x1b[0m\r\n", "\u241B[0m\u240D\u240A"},
        {"a\tb", "a\u2409b"},
        {QString(QChar(0)) + "x\x7f", "\u2400x\u2421"},
        {"\x0b\x0c", "\u240B\u240C"},
        {"a\u2028b\u2029c\u0085d", "a\u23CEb\u204Bc\u2424d"},
        {"a\uFDD0b\uFDD1", "a\uFFFDb\uFFFD"},
        {"plain \u00E4\u20AC~", "plain \u00E4\u20AC~"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const QString visible = TRichEditLog::VisibleLineText(c.text);
        EXPECT_EQ(visible, c.visible) << c.text.toStdString();

        TRichEditLog log;
        log.SetSelText(visible);
        // One block means that no character was taken as a line break on insertion.
        EXPECT_EQ(log.document()->blockCount(), 1) << c.text.toStdString();
        EXPECT_EQ(log.Line(0), visible);
    }
}

TEST(RichEditLog, ClearEmptiesTheLog) {
    TRichEditLog log;
    log.setPlainText("a\nb\n");
    log.Clear();
    EXPECT_EQ(log.LinesCount(), 0);
    EXPECT_EQ(log.toPlainText(), "");
    EXPECT_EQ(log.SelStart(), 0);
}

TEST(RichEditLog, FontIsTheLogsOwn) {
    TRichEditLog log;
    EXPECT_EQ(log.Font().Name, "Consolas");
    // The height is the negative of the pixel size, so -13 goes with a pixel size of 13.
    EXPECT_EQ(log.Font().Height, -13);
    EXPECT_EQ(log.Font().Charset, 0);
    EXPECT_EQ(log.font().family(), "Consolas");
    EXPECT_EQ(log.font().pixelSize(), 13);
    EXPECT_EQ(log.SelAttributes.Name(), "Consolas");
    EXPECT_EQ(log.SelAttributes.Charset(), 0);
    // With undo on, the document would keep a history of the edits written to it.
    EXPECT_FALSE(log.document()->isUndoRedoEnabled());
}

TEST(RichEditLog, WritingBringsTheCaretIntoViewAndPageDownScrolls) {
    TRichEditLog log;
    ASSERT_NO_FATAL_FAILURE(ShowFilled(log, 200));
    QCoreApplication::processEvents();

    QScrollBar* bar = log.verticalScrollBar();
    // The range must exceed two pages, or the check below could not tell one page from a jump to
    // the end.
    ASSERT_GT(bar->maximum(), 2 * bar->pageStep());
    EXPECT_TRUE(log.viewport()->rect().contains(log.cursorRect()));
    EXPECT_GT(bar->value(), bar->maximum() - bar->pageStep());

    bar->setValue(0);
    log.PageDown();
    EXPECT_GT(bar->value(), 0);
    EXPECT_LT(bar->value(), 2 * bar->pageStep()); // one page, not to the end
}

TEST(RichEditLog, BeyondItsLimitTheOldestLinesLeaveFirstAndTheRestKeepTheirLook) {
    TRichEditLog log;
    EXPECT_EQ(log.MaxLines(), TRichEditLog::kMaxLines);
    log.SetMaxLines(5);
    for (const bool afterClear : {false, true}) {
        SCOPED_TRACE(afterClear ? "after Log Clear" : "first filling");
        ClearLog(log);
        // Odd entries are red and even ones blue, and every third is written without an edit
        // block, so the limit is met both ways.
        for (int i = 0; i < 12; ++i)
            WriteEntry(log, QStringLiteral("line %1").arg(i), i % 2 ? clRed : clBlue, i % 3 != 0);
        WriteEcho(log, "echo", clBlue);
        // Five lines, the empty one that takes the next entry among them: the newest entries.
        EXPECT_EQ(log.LinesCount(), 5);
        EXPECT_EQ(log.Line(0), "line 9~");
        EXPECT_EQ(log.Line(2), "line 11~");
        EXPECT_EQ(log.Line(3), "echo");
        EXPECT_EQ(log.Line(4), "");
        // Colours and markers are those the lines were written with.
        EXPECT_EQ(AttributesAt(log, log.LineIndex(0)).color, clRed);
        EXPECT_EQ(AttributesAt(log, log.LineIndex(1)).color, clBlue);
        const CharAttributes marker = AttributesAt(log, log.LineIndex(1) + 7);
        EXPECT_EQ(marker.name, "Webdings");
        EXPECT_EQ(marker.charset, kSymbolCharset);
        // The next entry still goes to the last line.
        WriteEntry(log, "next", clRed);
        EXPECT_EQ(log.Line(3), "next~");
        EXPECT_EQ(log.Line(0), "line 10~");
    }
}

TEST(RichEditLog, PageDownsInQuickSuccessionScrollOnceAtTheFramesEnd) {
    TRichEditLog log;
    ASSERT_NO_FATAL_FAILURE(ShowFilled(log, 400));
    // Lets scrolling left over from the filling finish, so that it is not counted below.
    QTest::qWait(50);
    QScrollBar* bar = log.verticalScrollBar();
    // Room for more than three pages, so that the end of the range cannot hide a lost one.
    ASSERT_GT(bar->maximum(), 5 * bar->pageStep());
    bar->setValue(0);
    int moves = 0;
    // Connected after the jump to the top, so `moves` counts only what PageDown causes.
    QObject::connect(bar, &QScrollBar::valueChanged, [&moves] { ++moves; });
    log.PageDown(); // at once
    EXPECT_EQ(moves, 1);
    log.PageDown();
    log.PageDown();
    EXPECT_EQ(moves, 1); // merged, waiting for the frame to end
    EXPECT_TRUE(QTest::qWaitFor([&] { return moves == 2; }, 1000));
    // Three calls in two moves: the first went one page, the merged one the other two.
    EXPECT_EQ(bar->value(), std::min(3 * bar->pageStep(), bar->maximum())); // none lost
    // Time for a third move to show up, if one were still waiting.
    QTest::qWait(50);
    EXPECT_EQ(moves, 2);
}

} // namespace
