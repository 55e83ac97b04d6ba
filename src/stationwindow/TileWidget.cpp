/*
 * Draws one slot's view and turns mouse and keyboard input into two signals, leaving it to the
 * receiver to act on them. Show replaces all texts and colours at once and keeps no copy of the
 * view, so Words, Detail and Device read back from the labels. Font sizes depend on the tile's
 * size alone and are set anew at each resize.
 */
#include "stationwindow/TileWidget.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel* PlainLabel(QWidget* parent, bool wrap = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // device text is data, never markup
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return label;
}

} // namespace

TileWidget::TileWidget(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    setFocusPolicy(Qt::StrongFocus);
    // Without this the tile would not paint the Window colour that Show puts in its palette.
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    title_ = PlainLabel(this);
    words_ = PlainLabel(this);
    detail_ = PlainLabel(this, true);
    device_ = PlainLabel(this, true);
    versions_ = PlainLabel(this);
    time_ = PlainLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    for (QLabel* l : {title_, words_, detail_, device_, versions_, time_})
        layout->addWidget(l);
    // Index 1 is words_, by the order the labels were added above; it takes the spare height.
    layout->setStretch(1, 2);
    // A minimum set by hand overrides the layout's own, so the large fonts set in resizeEvent do
    // not stop the tile from shrinking again.
    setMinimumSize(160, 120);
}

void TileWidget::Show(const SlotTile::View& v) {
    QPalette p = palette();
    p.setColor(QPalette::Window, v.background);
    p.setColor(QPalette::WindowText, v.foreground);
    setPalette(p);
    title_->setText(v.title);
    words_->setText(v.words);
    detail_->setText(v.detail);
    device_->setText(v.device);
    versions_->setText(v.versions);
    time_->setText(v.time);
    // Both texts go in with one arg() call, so a "%2" inside a title stays as it is.
    setAccessibleName(QStringLiteral("%1: %2").arg(v.title, v.words));
    setAccessibleDescription(QStringList{v.detail, v.device, v.versions, v.time}.join(u' '));
    setToolTip(QString()); // nothing here is markup
}

QString TileWidget::Words() const {
    return words_->text();
}
QString TileWidget::Detail() const {
    return detail_->text();
}
QString TileWidget::Device() const {
    return device_->text();
}

void TileWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the tile cancels the click. The base class still runs after the signal,
    // so a receiver must not delete the tile directly from it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Activated();
    QFrame::mouseReleaseEvent(event);
}

// The keys handled here return without the base class, which would pass them on to the parent
// widget.
void TileWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit Activated();
        return;
    }
    if (event->key() == Qt::Key_F2) {
        emit NameRequested();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TileWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Not exec(): the window may rebuild its tiles (this one too) while the menu is open.
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to delete itself on closing; if the tile goes
    // first, it takes the menu along as its child.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Details"), this, &TileWidget::Activated);
    menu->addAction(QStringLiteral("Name this slot...\tF2"), this, &TileWidget::NameRequested);
    menu->popup(event->globalPos());
}

void TileWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The state's words as large as the tile allows: readable from a few metres.
    QFont big = words_->font();
    big.setBold(true);
    // The words do not wrap, so width limits them as well as height: 450 by 300 gives min(60, 50)
    // = 50 pixels, and the smallest tile, 160 by 120, gives 17.
    big.setPixelSize(std::clamp(std::min(height() / 5, width() / 9), 14, 96));
    words_->setFont(big);
    QFont normal = detail_->font();
    normal.setPixelSize(std::clamp(height() / 14, 11, 28));
    // These fonts are built afresh from the family, with only the title bold; the loop below then
    // gives them their common pixel size.
    for (QLabel* l : {title_, detail_, device_, versions_, time_})
        l->setFont(QFont(normal.family(), -1, l == title_ ? QFont::Bold : QFont::Normal));
    for (QLabel* l : {title_, detail_, device_, versions_, time_}) {
        QFont f = l->font();
        f.setPixelSize(normal.pixelSize());
        l->setFont(f);
    }
}
