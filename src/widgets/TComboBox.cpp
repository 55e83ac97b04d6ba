#include "widgets/TComboBox.h"

#include "widgets/Guard.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>

#include <stdexcept>
#include <string>

TComboBox::TComboBox(TComboBoxStyle style, QWidget* parent, TComponent* owner)
    : QComboBox(parent), TComponent(owner), FStyle(style) {
    if (style == csDropDown) {
        setEditable(true);
        // The operator's text stays as typed: no completion from the entries, and Return adds nothing.
        setCompleter(nullptr);
        setInsertPolicy(QComboBox::NoInsert);
        connect(lineEdit(), &QLineEdit::textEdited, this, &TComboBox::RaiseChange);
    }
    connect(this, &QComboBox::activated, this, &TComboBox::EntryActivated);
}

void TComboBox::focusOutEvent(QFocusEvent* event) {
    const QScopedValueRollback ending(FEndingEdit, true);
    QComboBox::focusOutEvent(event);
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
    const bool ends = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QScopedValueRollback ending(FEndingEdit, FEndingEdit || ends);
    QComboBox::keyPressEvent(event);
}

void TComboBox::EntryActivated() {
    // The entry Qt selects when an edit ends only matches the text already there.
    if (!FEndingEdit) RaiseChange();
}

void TComboBox::SetText(const QString& text) {
    if (FStyle == csDropDown) {
        setEditText(text);
    } else {
        setCurrentIndex(findText(text, Qt::MatchFixedString));
    }
}

void TComboBox::SetItemIndex(int index) {
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

void TComboBox::RaiseChange() {
    const std::function<void()> handler = OnChange;
    if (handler) GuardedHandler(handler);
}

namespace {

[[noreturn]] void ThrowIndexError(int index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

template <class F> void TComboItems::Change(F&& change, int from, int shift, int removed) {
    int selected = FBox.currentIndex();
    const QString text = FBox.currentText();
    std::forward<F>(change)();
    if (selected == removed) {
        selected = -1;
    } else if (selected >= from) {
        selected += shift;
    }
    FBox.setCurrentIndex(selected);
    if (FBox.Style() == csDropDown) FBox.setEditText(text);
}

void TComboItems::Clear() {
    FBox.clear();
    FBox.clearEditText();
}

void TComboItems::Add(const QString& text) {
    Insert(Count(), text);
}

void TComboItems::Insert(int index, const QString& text) {
    if (index < 0 || index > Count()) ThrowIndexError(index);
    Change([&] { FBox.insertItem(index, text); }, index, 1, -1);
}

void TComboItems::Delete(int index) {
    if (index < 0 || index >= Count()) ThrowIndexError(index);
    Change([&] { FBox.removeItem(index); }, index + 1, -1, index);
}

int TComboItems::Count() const {
    return FBox.count();
}

QString TComboItems::operator[](int index) const {
    return FBox.itemText(index);
}

int TComboItems::IndexOf(const QString& text) const {
    return FBox.findText(text, Qt::MatchFixedString);
}
