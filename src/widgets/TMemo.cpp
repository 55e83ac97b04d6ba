#include "widgets/TMemo.h"

void TMemoLines::Clear() {
    FLines.clear();
    Show();
}

void TMemoLines::Add(const QString& line) {
    FLines.append(line);
    Show();
}

void TMemoLines::Show() {
    if (FView) FView->setPlainText(FLines.join(u'\n'));
}

TMemo::TMemo(QWidget* parent, TComponent* owner) : QPlainTextEdit(parent), TComponent(owner) {
    setReadOnly(true);
    setVisible(false);
}
