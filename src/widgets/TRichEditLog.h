#pragma once

#include "platform/component/Component.h"
#include "widgets/Color.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <set>

// The font of the log itself.
struct TFontInfo {
    QString Name;
    int Height = 0; // negative: character height in pixels
    int Charset = 0;
};

class TRichEditLog;

// The character attributes of the log's selection. With an empty selection they are the attributes the
// next inserted text takes; with a selection, setting one also applies it to the selected text. Moving
// the selection takes the attributes of the text at the new place, as a caret does.
class TTextAttributes {
public:
    TColor Color() const;
    void SetColor(TColor color);

    // The font family asked for; where it is missing, Qt draws with a substitute.
    QString Name() const;
    void SetName(const QString& name);

    // The character set, kept with the text as a property of its own (it does not change the drawing).
    int Charset() const;
    void SetCharset(int charset);

private:
    friend class TRichEditLog;
    explicit TTextAttributes(TRichEditLog& log) : FLog(log) {}
    TTextAttributes(const TTextAttributes&) = delete;
    TTextAttributes& operator=(const TTextAttributes&) = delete;

    void Merge(const QTextCharFormat& format);

    TRichEditLog& FLog;
};

// The traffic log: coloured plain text in lines, worked through its lines and its selection.
//
// Lines are the paragraphs of the text; the count leaves out the last one when it is empty. Character
// indexes count a line break as one character. Text only ever goes in as plain text: no markup is
// interpreted, and "\n", "\r", "\r\n" inside inserted text start new lines (VisibleLineText keeps a text
// on one line). Line lookups go straight to the line, never through the whole text.
class TRichEditLog : public QPlainTextEdit, public TComponent {
    Q_OBJECT

public:
    explicit TRichEditLog(QWidget* parent = nullptr, TComponent* owner = nullptr);
    ~TRichEditLog() override;

    // Groups the writes of one entry into a single document edit: layout, repaint and the widget's caret
    // (with its move into view) follow once, when the block ends. Nests. Several times cheaper than the
    // same writes as separate edits, so every writer of an entry should hold one.
    class EditBlock {
    public:
        explicit EditBlock(TRichEditLog& log);
        ~EditBlock();
        EditBlock(const EditBlock&) = delete;
        EditBlock& operator=(const EditBlock&) = delete;

    private:
        TRichEditLog& FLog;
    };

    // Lines.Count: the number of lines, without a final empty line.
    int LinesCount() const;
    // Lines[n]; "" for a line that does not exist.
    QString Line(int n) const;
    // Lines[n] := text: replaces the characters of line n with text in the current selection attributes;
    // the caret ends after the text. A line that does not exist is left alone.
    void SetLine(int n, const QString& text);
    // Lines.Add(text): text becomes a new last line, in the attributes at the place it goes; the caret ends
    // after it.
    void LinesAdd(const QString& text);
    // The character index where line n begins; -1 for a line that does not exist.
    int LineIndex(int n) const;

    int SelStart() const;
    // Empties the selection and puts the caret at the index (kept within the text).
    void SetSelStart(int index);
    int SelLength() const;
    // Selects length characters from SelStart (kept within the text).
    void SetSelLength(int length);
    // The selected text, line breaks as "\n".
    QString SelText() const;
    // Replaces the selection with text in the current selection attributes; the caret ends after it.
    void SetSelText(const QString& text);

    TTextAttributes SelAttributes{*this};

    // The most lines the log keeps: beyond it the oldest lines leave first. Enough for a whole
    // shift of normal traffic; the full record of a session is "--record".
    static constexpr int kMaxLines = 100000;
    // Another limit (at least 1), for a log that needs a smaller one.
    void SetMaxLines(int lines);
    int MaxLines() const { return maximumBlockCount() - 1; }

    // Empties the log and gives its memory back.
    void Clear();
    // Scrolls one page down; inside an edit block, when the block ends. Scrolls asked for in
    // quick succession are merged: the first moves the view at once, the ones after it within
    // the same frame move it once together at the frame's end, since every scroll moves the
    // pixels of the whole view.
    void PageDown();

    // Brings what the open edit blocks of every log hold back onto the screen (caret, scroll)
    // and lets them be laid out; the blocks go on afterwards. Called before a modal box opens.
    static void FlushAll();
    // The log's own font: "Consolas", height -13, ANSI character set (0).
    const TFontInfo& Font() const { return FFont; }

    // The text with every character that would end a line or is not visible shown as a visible symbol
    // (see VisibleText.h, where the rule lives; the record files use it too).
    static QString VisibleLineText(QStringView text);

private:
    friend class TTextAttributes;

    // The selection and caret, changed only through Commit. Inside an edit block the widget's caret
    // follows once, when the block ends.
    QTextCursor Selection() const { return FEditDepth > 0 ? FPending : textCursor(); }
    void Commit(const QTextCursor& cursor);
    int LastPosition() const;

    TFontInfo FFont;
    int FEditDepth = 0;
    QTextCursor FPending;
    int FPendingPageDowns = 0; // scrolls asked for and not yet done
    QTimer* FScrollFrame;      // runs for one frame after a scroll; scrolls meanwhile wait for it
    void ScrollPending();
    QTextCursor FBatch; // holds the document's edit block while one is open
    void ApplyPending();
    void Flush();
    void EndBatch();
    static std::set<TRichEditLog*>& Instances(); // main thread only
};
