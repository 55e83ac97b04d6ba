/*
 * Checks the combo box's text, selection and entries against one another, and above all when
 * OnChange is raised: for typing and picking, not for changes made by the program or for the end
 * of an edit. Tests that need focus, keys or the popup use ComboWindow, which logs the text at
 * each change; the others work on a box that is never shown.
 */
#include "QtPrinters.h"
#include "RecordingDialogs.h"
#include "widgets/TComboBox.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A shown window with the combo box and a button to take the focus away.
struct ComboWindow {
    explicit ComboWindow(TComboBoxStyle style)
        : box(new TComboBox(style, &window)), other(new QPushButton("x", &window)) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(box);
        layout->addWidget(other);
        // The handler captures this, so a ComboWindow must stay where it was made.
        box->OnChange = [this] { changes.append(box->Text()); };
        window.show();
        window.activateWindow();
        // A widget gets the keyboard focus only in an active window, so the wait comes before
        // setFocus().
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        box->setFocus();
    }

    // Declared before `box` and `other`, because members are initialised in that order and both
    // take it as their parent. It also deletes them.
    QWidget window;
    TComboBox* box;
    QPushButton* other;
    QStringList changes; // the text at each OnChange
};

TEST(ComboBox, TypingRaisesOneChangePerKeystroke) {
    ComboWindow w(csDropDown);
    w.box->Items.Add("COM1(/dev/ttyS0)");

    QTest::keyClicks(w.box, "COM12");
    EXPECT_EQ(w.changes, (QStringList{"C", "CO", "COM", "COM1", "COM12"}));

    QTest::keyClick(w.box, Qt::Key_Backspace);
    // Five keystrokes and the Backspace make six changes.
    EXPECT_EQ(w.changes.back(), "COM1");
    EXPECT_EQ(w.changes.size(), 6);
}

TEST(ComboBox, ProgramChangesRaiseNoChange) {
    ComboWindow w(csDropDown);
    w.box->Items.Add("COM1(/dev/ttyS0)");
    w.box->Items.Add("COM4(/dev/ttyUSB0)");
    w.box->SetItemIndex(1);
    EXPECT_EQ(w.box->Text(), "COM4(/dev/ttyUSB0)");
    w.box->SetText("COM7");
    EXPECT_EQ(w.box->Text(), "COM7");
    // The entries are now "vr", COM1, COM4, so Delete(2) removes COM4, the one that was selected.
    w.box->Items.Insert(0, "vr");
    w.box->Items.Delete(2);
    w.box->Clear();
    EXPECT_EQ(w.box->Text(), "");
    EXPECT_EQ(w.box->Items.Count(), 0);

    EXPECT_TRUE(w.changes.isEmpty());
}

TEST(ComboBox, PickingAnEntryRaisesChange) {
    // Once with an editable box and once with a pick-only one.
    for (const TComboBoxStyle style : {csDropDown, csDropDownList}) {
        ComboWindow w(style);
        w.box->Items.Add("COM1(/dev/ttyS0)");
        w.box->Items.Add("COM4(/dev/ttyUSB0)");
        EXPECT_EQ(w.box->ItemIndex(), -1);

        // Drop the list down and click the second entry.
        w.box->showPopup();
        QAbstractItemView* list = w.box->view();
        // The entry has a place to click only once the popup is on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        const QRect second = list->visualRect(list->model()->index(1, 0));
        // visualRect() is in the viewport's coordinates, so the click goes to the viewport and not
        // to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());

        EXPECT_EQ(w.changes, QStringList{"COM4(/dev/ttyUSB0)"}) << "style " << style;
        EXPECT_EQ(w.box->ItemIndex(), 1);
    }
}

// The typed text differs from the entry only in case. Ending the edit must neither swap in "VR"
// nor add "vr" as a second entry, which an editable QComboBox may do on Return.
TEST(ComboBox, TypedTextStaysAsTypedWhenEditingEnds) {
    ComboWindow w(csDropDown);
    w.box->Items.Add("VR");

    QTest::keyClicks(w.box, "vr");
    QTest::keyClick(w.box, Qt::Key_Return);
    w.other->setFocus();

    EXPECT_EQ(w.box->Text(), "vr");
    EXPECT_EQ(w.box->Items.Count(), 1);
    EXPECT_EQ(w.changes, (QStringList{"v", "vr"}));
}

TEST(ComboBox, EndingAnEditRaisesNoChange) {
    // The text equals an entry that is not selected: Qt selects it when the edit ends and reports it
    // as picked. Nobody changed anything.
    ComboWindow w(csDropDown);
    w.box->Items.Add("COM1(/dev/ttyS0)");
    w.box->Items.Add("COM4(/dev/ttyUSB0)");
    w.box->SetItemIndex(1);
    w.box->SetText("COM1(/dev/ttyS0)");

    QTest::keyClick(w.box, Qt::Key_Return);
    // Back to the starting state, to end the edit by losing the focus instead of by Return.
    w.box->SetItemIndex(1);
    w.box->SetText("COM1(/dev/ttyS0)");
    w.other->setFocus();
    ASSERT_FALSE(w.box->hasFocus());
    EXPECT_TRUE(w.changes.isEmpty());
    EXPECT_EQ(w.box->Text(), "COM1(/dev/ttyS0)");

    // Typed to the end and left: one change per keystroke, none for leaving.
    w.box->setFocus();
    // Raises no change, so the count that follows is the 18 characters typed.
    w.box->SetText("");
    QTest::keyClicks(w.box, "COM4(/dev/ttyUSB0)");
    const int typed = static_cast<int>(w.changes.size());
    EXPECT_EQ(typed, 18);
    w.other->setFocus();
    EXPECT_EQ(w.changes.size(), typed);
    // A pick with the keyboard is still a pick.
    w.box->setFocus();
    QTest::keyClick(w.box, Qt::Key_Up);
    EXPECT_EQ(w.changes.size(), typed + 1);
}

// "vr" finds entry 0 and not "vr2", "v" finds nothing, and the empty text finds the empty entry at
// 2. A trailing space counts, so "vr " is not found.
TEST(ComboBox, IndexOfMatchesWholeEntriesIgnoringCase) {
    TComboBox box;
    for (const char* entry : {"VR", "sd dir", "", "vr2"})
        box.Items.Add(entry);

    struct Case {
        const char* text;
        int index;
    };
    const Case cases[] = {{"vr", 0},  {"VR", 0}, {"SD DIR", 1}, {"", 2},
                          {"vr2", 3}, {"v", -1}, {"vr ", -1},   {"sd", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(box.Items.IndexOf(c.text), c.index) << c.text;
}

TEST(ComboBox, EntriesChangeWithoutTouchingTheText) {
    TComboBox box;
    box.Items.Add("VR");
    EXPECT_EQ(box.ItemIndex(), -1); // adding selects nothing
    EXPECT_EQ(box.Text(), "");

    box.Items.Add("SD DIR");
    box.SetItemIndex(1);
    // Selection and text now part: entry 1 stays selected although the text equals entry 0 but for
    // case.
    box.SetText("vr");

    // What the history update does with "vr": drop the old entry, insert at the top, select it.
    box.Items.Delete(box.Items.IndexOf(box.Text()));
    EXPECT_EQ(box.Text(), "vr");
    EXPECT_EQ(box.ItemIndex(), 0); // "SD DIR" moved up
    box.Items.Insert(0, "vr");
    EXPECT_EQ(box.ItemIndex(), 1);
    EXPECT_EQ(box.Text(), "vr");
    box.SetItemIndex(0);

    EXPECT_EQ(box.Items.Count(), 2);
    EXPECT_EQ(box.Items[0], "vr");
    EXPECT_EQ(box.Items[1], "SD DIR");
    EXPECT_EQ(box.Text(), "vr");

    // Deleting the selected entry leaves nothing selected, yet the text stays.
    box.Items.Delete(0); // the selected entry
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.Text(), "vr");

    // One entry is left, so both positions lie outside the list.
    EXPECT_THROW(box.Items.Delete(5), std::out_of_range);
    EXPECT_THROW(box.Items.Insert(-1, "x"), std::out_of_range);
}

TEST(ComboBox, PickOnlyBoxShowsTheSelectedEntry) {
    TComboBox box(csDropDownList);
    EXPECT_FALSE(box.isEditable());
    box.Items.Add("UPD00001.KRV");
    box.Items.Add("UPD00002.KRV");
    EXPECT_EQ(box.Text(), "");

    box.SetItemIndex(1);
    EXPECT_EQ(box.Text(), "UPD00002.KRV");
    // With no edit field, setting the text selects the entry that matches without regard to case,
    // here moving from 1 to 0.
    box.SetText("upd00001.krv");
    EXPECT_EQ(box.ItemIndex(), 0);
    box.Items.Clear();
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.Text(), "");
}

TEST(ComboBox, ExceptionFromChangeIsReported) {
    RecordingDialogs dialogs;
    ComboWindow w(csDropDown);
    // Replaces the handler ComboWindow set, so `changes` stays empty in this test.
    w.box->OnChange = [] { throw std::runtime_error("Can not open the COM port"); };

    QTest::keyClicks(w.box, "C");
    EXPECT_EQ(dialogs.Recorded().exceptions, QStringList{"Can not open the COM port."});
}

} // namespace
