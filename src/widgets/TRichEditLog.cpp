#include "widgets/TRichEditLog.h"

#include "platform/text/VisibleText.h"

#include <QFont>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QVariant>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <set>

namespace {

constexpr int kCharsetProperty = QTextFormat::UserProperty + 1;

} // namespace

// --- TTextAttributes

TColor TTextAttributes::Color() const {
    const QTextCharFormat format = FLog.Selection().charFormat();
    if (format.hasProperty(QTextFormat::ForegroundBrush)) return FromQColor(format.foreground().color());
    return FromQColor(FLog.palette().color(QPalette::Text));
}

void TTextAttributes::SetColor(TColor color) {
    QTextCharFormat format;
    format.setForeground(ToQColor(color));
    Merge(format);
}

QString TTextAttributes::Name() const {
    const QStringList families = FLog.Selection().charFormat().fontFamilies().toStringList();
    return families.isEmpty() ? FLog.Font().Name : families.front();
}

void TTextAttributes::SetName(const QString& name) {
    QTextCharFormat format;
    format.setFontFamilies(QStringList{name});
    Merge(format);
}

int TTextAttributes::Charset() const {
    const QTextCharFormat format = FLog.Selection().charFormat();
    return format.hasProperty(kCharsetProperty) ? format.intProperty(kCharsetProperty) : FLog.Font().Charset;
}

void TTextAttributes::SetCharset(int charset) {
    QTextCharFormat format;
    format.setProperty(kCharsetProperty, charset);
    Merge(format);
}

void TTextAttributes::Merge(const QTextCharFormat& format) {
    QTextCursor cursor = FLog.Selection();
    cursor.mergeCharFormat(format);
    FLog.Commit(cursor);
}

// --- TRichEditLog::EditBlock

TRichEditLog::EditBlock::EditBlock(TRichEditLog& log) : FLog(log) {
    if (FLog.FEditDepth++ > 0) return;
    FLog.FPending = FLog.textCursor();
    FLog.FBatch = QTextCursor(FLog.document());
    FLog.FBatch.beginEditBlock();
}

TRichEditLog::EditBlock::~EditBlock() {
    if (--FLog.FEditDepth > 0) return;
    FLog.EndBatch();
    FLog.FPending = QTextCursor();
}

// --- TRichEditLog

TRichEditLog::TRichEditLog(QWidget* parent, TComponent* owner)
    : QPlainTextEdit(parent), TComponent(owner), FFont{QStringLiteral("Consolas"), -13, 0} {
    QFont font(FFont.Name);
    font.setPixelSize(-FFont.Height);
    setFont(font);
    // The log only grows; an undo history would keep a second copy of everything written.
    setUndoRedoEnabled(false);
    SetMaxLines(kMaxLines);
    FScrollFrame = new QTimer(this);
    FScrollFrame->setSingleShot(true);
    FScrollFrame->setInterval(16);
    connect(FScrollFrame, &QTimer::timeout, this, [this] {
        if (FEditDepth == 0 && FPendingPageDowns > 0) ScrollPending();
    });
    Instances().insert(this);
}

TRichEditLog::~TRichEditLog() {
    Instances().erase(this);
}

void TRichEditLog::SetMaxLines(int lines) {
    // One more block than lines: the final empty line that takes the next entry.
    setMaximumBlockCount(std::max(lines, 1) + 1);
}

int TRichEditLog::LinesCount() const {
    const QTextDocument* doc = document();
    const bool lastIsEmpty = doc->lastBlock().length() <= 1;
    return doc->blockCount() - (lastIsEmpty ? 1 : 0);
}

QString TRichEditLog::Line(int n) const {
    const QTextBlock block = document()->findBlockByNumber(n);
    return block.isValid() ? block.text() : QString();
}

void TRichEditLog::SetLine(int n, const QString& text) {
    const QTextBlock block = document()->findBlockByNumber(n);
    if (!block.isValid()) return;
    QTextCursor cursor = Selection();
    const QTextCharFormat format = cursor.charFormat();
    cursor.setPosition(block.position());
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(text, format);
    Commit(cursor);
}

void TRichEditLog::LinesAdd(const QString& text) {
    QTextCursor cursor = Selection();
    // The final empty line, when there is one, becomes the new line; otherwise a line break goes first.
    const QTextBlock finalEmpty = document()->findBlockByNumber(LinesCount());
    if (finalEmpty.isValid()) {
        cursor.setPosition(finalEmpty.position());
        cursor.insertText(text + u'\n');
    } else {
        cursor.setPosition(LastPosition());
        cursor.insertText(u'\n' + text);
    }
    Commit(cursor);
}

int TRichEditLog::LineIndex(int n) const {
    const QTextBlock block = document()->findBlockByNumber(n);
    return block.isValid() ? block.position() : -1;
}

int TRichEditLog::SelStart() const {
    return Selection().selectionStart();
}

void TRichEditLog::SetSelStart(int index) {
    const int position = std::clamp(index, 0, LastPosition());
    QTextCursor cursor = Selection();
    if (!cursor.hasSelection() && cursor.position() == position) return;
    cursor.setPosition(position);
    Commit(cursor);
}

int TRichEditLog::SelLength() const {
    const QTextCursor cursor = Selection();
    return cursor.selectionEnd() - cursor.selectionStart();
}

void TRichEditLog::SetSelLength(int length) {
    QTextCursor cursor = Selection();
    const int start = cursor.selectionStart();
    const int end = std::clamp(start + std::max(length, 0), start, LastPosition());
    if (cursor.anchor() == start && cursor.position() == end) return;
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    Commit(cursor);
}

QString TRichEditLog::SelText() const {
    QString text = Selection().selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void TRichEditLog::SetSelText(const QString& text) {
    QTextCursor cursor = Selection();
    cursor.insertText(text);
    Commit(cursor);
}

void TRichEditLog::Clear() {
    clear();
    FPendingPageDowns = 0;
#ifdef __GLIBC__
    // The text's many small pieces went back to the heap; hand the free pages to the system.
    malloc_trim(0);
#endif
}

void TRichEditLog::ApplyPending() {
    setTextCursor(FPending);
    // Every scroll asked for inside the block at once: scrolling moves the whole view's pixels,
    // so doing it once per block instead of once per line keeps a flood of lines cheap, and
    // nothing was painted in between anyway.
    if (FPendingPageDowns > 0) ScrollPending();
}

void TRichEditLog::ScrollPending() {
    QScrollBar* bar = verticalScrollBar();
    const qint64 target = qint64{bar->value()} + qint64{FPendingPageDowns} * bar->pageStep();
    FPendingPageDowns = 0;
    bar->setValue(static_cast<int>(std::min<qint64>(target, bar->maximum())));
    FScrollFrame->start();
}

void TRichEditLog::Flush() {
    if (FEditDepth > 0)
        EndBatch();
    else if (FPendingPageDowns > 0)
        ScrollPending();
}

void TRichEditLog::EndBatch() {
    // Ends the document's edit block, so the text is laid out and painted; entries written
    // after this, still inside the edit block, go in one by one.
    if (!FBatch.isNull()) {
        FBatch.endEditBlock();
        FBatch = QTextCursor();
    }
    ApplyPending();
}

std::set<TRichEditLog*>& TRichEditLog::Instances() {
    static std::set<TRichEditLog*> logs;
    return logs;
}

void TRichEditLog::FlushAll() {
    for (TRichEditLog* log : Instances())
        log->Flush();
}

void TRichEditLog::PageDown() {
    ++FPendingPageDowns;
    // Inside an edit block the block's end scrolls; within a frame of the last scroll the
    // frame's end does.
    if (FEditDepth == 0 && !FScrollFrame->isActive()) ScrollPending();
}

QString TRichEditLog::VisibleLineText(QStringView text) {
    return ::VisibleLineText(text);
}

void TRichEditLog::Commit(const QTextCursor& cursor) {
    if (FEditDepth > 0) {
        FPending = cursor;
    } else {
        setTextCursor(cursor);
    }
}

int TRichEditLog::LastPosition() const {
    return document()->characterCount() - 1;
}
