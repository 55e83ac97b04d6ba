/*
 * Draws plain text cut to the width the label has, on one line or wrapped over at most maxLines_.
 * LinesFor does the layout for painting, for the height and for the test whether the text is cut,
 * so the three agree. The tooltip depends on text, explanation, elide mode, width and font, so
 * whatever changes one of these also calls UpdateToolTip.
 */
#include "stationwindow/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

// The fewest characters a label keeps room for: enough to see that something is there.
constexpr int kLeastCharacters = 4;

} // namespace

// At least one line, so that maxLines_ - 1 in LinesFor cannot fall below zero.
ElidedLabel::ElidedLabel(QWidget* parent, int maxLines) : QWidget(parent), maxLines_(std::max(1, maxLines)) {
    // With the Ignored policy a layout disregards the width in sizeHint(); only minimumSizeHint()
    // still holds.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    UpdateToolTip();
    update();
}

void ElidedLabel::setExplanation(const QString& explanation) {
    explanation_ = explanation;
    UpdateToolTip();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    // Alignment moves the lines but does not change where they break, so size and tooltip stay as
    // they are.
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    UpdateToolTip();
    update();
}

QStringList ElidedLabel::LinesFor(int width) const {
    const QFontMetrics fm = fontMetrics();
    // One character for one, so the positions the layout reports fit this text.
    const QString text = QString(text_).replace(u'\n', u' ');
    if (text.isEmpty() || width <= 0) return {};
    // The elide mode counts only here; a wrapped label cuts its last line at the right.
    if (maxLines_ == 1) return {fm.elidedText(text, elideMode_, width)};
    // Wrapped at word boundaries where it can, anywhere where it must (a path, a long label).
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the line's length is read, as it decides how much text the
        // line takes.
        line.setLineWidth(width);
        // With four lines allowed, the first three are wrapped and the fourth gets all the
        // remaining text; elidedText leaves that uncut if it fits.
        if (lines.size() == maxLines_ - 1) { // the last line takes the rest, cut
            lines.append(fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::ShownLines() const {
    return LinesFor(contentsRect().width());
}

// Compares without spaces and newlines, because wrapping trims the spaces at a break: "ab cd"
// shown as "ab" and "cd" gives "abcd" on both sides and counts as whole, while a cut line differs
// by its missing letters and the cut mark.
bool ElidedLabel::Elided() const {
    QString shown = ShownLines().join(QString());
    shown.remove(u' ');
    QString whole = text_;
    whole.remove(u' ').remove(u'\n');
    return shown != whole;
}

void ElidedLabel::UpdateToolTip() {
    // Plain text made into markup here, so that nothing in it is read as markup.
    QStringList said;
    if (Elided()) said.append(text_);
    if (!explanation_.isEmpty()) said.append(explanation_);
    setToolTip(said.isEmpty()
                   ? QString()
                   : Qt::convertFromPlainText(said.join(QStringLiteral("\n\n")), Qt::WhiteSpaceNormal));
}

int ElidedLabel::heightForWidth(int width) const {
    // An empty text has no lines but still takes the height of one, so the label does not
    // collapse.
    const qsizetype lines = std::max<qsizetype>(1, LinesFor(width).size());
    return fontMetrics().lineSpacing() * static_cast<int>(lines);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int wide = std::max(fm.horizontalAdvance(text_), minimumSizeHint().width());
    // Before the first layout there is no width to wrap at, so the height of one line stands in.
    return {wide, width() > 0 ? heightForWidth(width()) : fm.lineSpacing()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {fm.averageCharWidth() * kLeastCharacters, fm.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QStringList lines = ShownLines();
    const QFontMetrics fm = fontMetrics();
    const QRect area = contentsRect();
    const int height = fm.lineSpacing() * static_cast<int>(lines.size());
    int y = area.top();
    // In an area 60 high, two lines of 16 start 14 down when centred and 28 down at the bottom;
    // with neither flag they start at the top.
    if (alignment_ & Qt::AlignVCenter) y += (area.height() - height) / 2;
    if (alignment_ & Qt::AlignBottom) y += area.height() - height;
    for (const QString& line : lines) {
        // Drawn as plain text: nothing in it is markup or a mnemonic.
        painter.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()),
                         static_cast<int>((alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), line);
        y += fm.lineSpacing();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The new width may cut a text that fitted before, or show it whole again.
    UpdateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes the line height and the breaks, so the layout has to ask for the size
        // again.
        updateGeometry();
        UpdateToolTip();
    }
}
