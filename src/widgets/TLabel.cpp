#include "widgets/TLabel.h"

#include "widgets/Guard.h"

#include <QMouseEvent>
#include <QPalette>

TLabel::TLabel(QWidget* parent, TComponent* owner) : TLabel(QString(), parent, owner) {}

TLabel::TLabel(const QString& caption, QWidget* parent, TComponent* owner)
    : QLabel(caption, parent), TComponent(owner) {}

TColor TLabel::FontColor() const {
    return FromQColor(palette().color(foregroundRole()));
}

void TLabel::SetFontColor(TColor color) {
    QPalette colours = palette();
    colours.setColor(foregroundRole(), ToQColor(color));
    setPalette(colours);
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        FPressed = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && FPressed) {
        FPressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint())) {
            const std::function<void()> handler = OnClick;
            if (handler) GuardedHandler(handler);
        }
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
