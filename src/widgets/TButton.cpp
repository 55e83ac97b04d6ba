#include "widgets/TButton.h"

#include "widgets/Guard.h"

TButton::TButton(QWidget* parent, TComponent* owner) : TButton(QString(), parent, owner) {}

TButton::TButton(const QString& caption, QWidget* parent, TComponent* owner)
    : QPushButton(caption, parent), TComponent(owner) {
    connect(this, &QPushButton::clicked, this, [this] { GuardedHandler([this] { Click(); }); });
}

void TButton::Click() {
    // A copy, so that a handler may replace OnClick while it runs.
    const std::function<void()> handler = OnClick;
    if (handler) handler();
}
