#pragma once

#include "platform/component/Component.h"

#include <QComboBox>
#include <QString>

#include <functional>

enum TComboBoxStyle {
    csDropDown,     // editable text with a drop-down list
    csDropDownList, // pick from the list only
};

class TComboBox;

// The entries of a combo box. Changing them never changes the box's text and raises no OnChange;
// deleting the selected entry leaves no entry selected. An index out of range throws std::out_of_range.
class TComboItems {
public:
    explicit TComboItems(TComboBox& owner) : FBox(owner) {}
    TComboItems(const TComboItems&) = delete;
    TComboItems& operator=(const TComboItems&) = delete;

    // Removes every entry and empties the text.
    void Clear();
    void Add(const QString& text);
    void Insert(int index, const QString& text);
    void Delete(int index);
    int Count() const;
    QString operator[](int index) const;

    // The first entry equal to the whole text, ignoring letter case (an empty text finds the first empty
    // entry); -1 when there is none.
    int IndexOf(const QString& text) const;

private:
    // Runs a change of the entries, then puts back the selection (shifted by `shift` when at or after
    // `from`, cleared when it was `removed`) and the text.
    template <class F> void Change(F&& change, int from, int shift, int removed);

    TComboBox& FBox;
};

// A combo box of either kind. OnChange runs, through the exception guard, when the operator picks an
// entry or edits the text (once per keystroke); never when the program sets the text, the selection or
// the entries, and never when editing ends (focus leaves the box, or Return): Qt then selects the entry
// that equals the text and reports it as picked, though nobody changed anything.
class TComboBox : public QComboBox, public TComponent {
    Q_OBJECT

public:
    explicit TComboBox(TComboBoxStyle style = csDropDown, QWidget* parent = nullptr,
                       TComponent* owner = nullptr);

    TComboBoxStyle Style() const { return FStyle; }

    // The edit text; for a pick-only box the selected entry's text ("" when none is selected).
    QString Text() const { return currentText(); }
    // Sets the edit text; a pick-only box selects the entry with that text, ignoring case, or none.
    void SetText(const QString& text);

    int ItemIndex() const { return currentIndex(); }
    // Selects an entry (-1: none); an editable box shows its text.
    void SetItemIndex(int index);

    // Entries and text.
    void Clear() { Items.Clear(); }

    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }

    TComboItems Items{*this};
    std::function<void()> OnChange;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void RaiseChange();
    void EntryActivated();

    TComboBoxStyle FStyle;
    bool FEndingEdit = false; // Qt is finishing an edit: an "activated" now is no pick
};
