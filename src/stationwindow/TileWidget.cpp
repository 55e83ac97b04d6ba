#include "stationwindow/TileWidget.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "stationwindow/ElidedLabel.h"

namespace {

// The smaller lines: the slot's name, the reason or step (two lines), the device, versions and time.
constexpr int kSmallLines = 5;
// The smaller lines keep room for this many characters in a line (a longer one is cut).
constexpr int kSmallCharacters = 20;
constexpr int kLeastSmallPx = 9, kMostSmallPx = 48;
constexpr int kLeastWordsPx = 12, kMostWordsPx = 160;
// The large words are at least this many times the smaller letters, and take what height is left.
constexpr double kWordsToSmall = 2.2;
constexpr int kSparePx = 4;

ElidedLabel* Line(QWidget* parent, int lines = 1) {
    auto* label = new ElidedLabel(parent, lines);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return label;
}

QFont SizedFont(QFont font, int pixels, bool bold) {
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The largest size in [least, most] for which `fits` holds (it holds for every smaller one); `least`
// when none does.
template <class Fits> int LargestFitting(int least, int most, Fits fits) {
    while (least < most) {
        const int middle = (least + most + 1) / 2;
        if (fits(middle))
            least = middle;
        else
            most = middle - 1;
    }
    return least;
}

// How wide the words are in `font`; before any, the widest a tile can show.
int WordsWidth(const QFont& font, const QString& words) {
    const QFontMetrics fm(font);
    if (!words.isEmpty()) return fm.horizontalAdvance(words);
    int widest = 0;
    for (int s = 0; s <= static_cast<int>(SlotTile::State::Held); ++s)
        widest = std::max(widest, fm.horizontalAdvance(SlotTile::Words(static_cast<SlotTile::State>(s))));
    return widest;
}

} // namespace

TileWidget::TileWidget(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    title_ = Line(this);
    words_ = Line(this);
    detail_ = Line(this, 2);
    device_ = Line(this);
    device_->setElideMode(Qt::ElideMiddle); // the place's end and the label after it
    versions_ = Line(this);
    for (ElidedLabel* l : {title_, words_, detail_, device_, versions_})
        layout->addWidget(l);
    layout->setStretch(1, 2);
    setMinimumSize(120, 90);
    FitFonts();
}

void TileWidget::Show(const SlotTile::View& v) {
    QPalette p = palette();
    p.setColor(QPalette::Window, v.background);
    p.setColor(QPalette::WindowText, v.foreground);
    setPalette(p);
    title_->setText(v.title);
    const bool newWords = words_->text() != v.words;
    words_->setText(v.words);
    if (newWords) FitFonts(); // "PASS" may be larger than "UPDATING" was
    detail_->setText(v.detail);
    device_->setText(v.device);
    QStringList facts{v.versions, v.time};
    facts.removeAll(QString());
    versions_->setText(facts.join(QStringLiteral("   ")));
    const QStringList whole{v.title, v.words, v.detail, v.device, v.versions, v.time};
    setAccessibleName(QStringLiteral("%1: %2").arg(v.title, v.words));
    setAccessibleDescription(QStringList{v.detail, v.device, v.versions, v.time}.join(u' '));
    // Everything the tile says, whole, one line each; made into markup here so that none of it is.
    QStringList said = whole;
    said.removeAll(QString());
    setToolTip(Qt::convertFromPlainText(said.join(u'\n'), Qt::WhiteSpaceNormal));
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

QList<const ElidedLabel*> TileWidget::Lines() const {
    return {title_, words_, detail_, device_, versions_};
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
    FitFonts();
}

void TileWidget::FitFonts() {
    // The letters as large as the tile allows, readable from a few metres: the smaller lines first
    // (with room for the large words beside them), then the state's words as large as they fit in
    // the width and the height that is left.
    const QMargins margins = layout()->contentsMargins();
    // A few pixels spare: the layout may give a line a pixel less than the tile has inside.
    const int width = contentsRect().width() - margins.left() - margins.right() - kSparePx;
    const int spacing = layout()->spacing() * (static_cast<int>(Lines().size()) - 1);
    const int height = contentsRect().height() - margins.top() - margins.bottom() - spacing;
    const QFont base = font();
    const int small = LargestFitting(kLeastSmallPx, kMostSmallPx, [&](int px) {
        const QFontMetrics fm(SizedFont(base, px, false));
        const QFontMetrics big(SizedFont(base, static_cast<int>(px * kWordsToSmall), true));
        return fm.averageCharWidth() * kSmallCharacters <= width &&
               WordsWidth(SizedFont(base, static_cast<int>(px * kWordsToSmall), true), words_->text()) <=
                   width &&
               fm.lineSpacing() * kSmallLines + big.lineSpacing() <= height;
    });
    const int smallHeight = QFontMetrics(SizedFont(base, small, false)).lineSpacing() * kSmallLines;
    const int words = LargestFitting(kLeastWordsPx, kMostWordsPx, [&](int px) {
        const QFont big = SizedFont(base, px, true);
        return WordsWidth(big, words_->text()) <= width &&
               QFontMetrics(big).lineSpacing() + smallHeight <= height;
    });
    const QFont smallFont = SizedFont(base, small, false);
    for (ElidedLabel* l : {detail_, device_, versions_})
        if (l->font() != smallFont) l->setFont(smallFont);
    if (const QFont f = SizedFont(base, small, true); title_->font() != f) title_->setFont(f);
    if (const QFont f = SizedFont(base, std::max(words, small), true); words_->font() != f)
        words_->setFont(f);
}
