/*
 * Checks a memo used as a list of lines that is not shown, and a check box that follows both the
 * mouse and the program.
 */
#include "QtPrinters.h"
#include "widgets/TCheckBox.h"
#include "widgets/TMemo.h"

#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

TEST(Memo, LinesAreAHiddenScratchList) {
    QWidget window;
    auto* memo = new TMemo(&window);
    memo->Lines.Add("Memo1");
    window.show();
    // A child made before its window is shown would normally appear with it.
    EXPECT_FALSE(memo->isVisible());

    memo->Lines.Clear();
    EXPECT_EQ(memo->Lines.Count(), 0);
    memo->Lines.Add("/dev/ttyS0");
    memo->Lines.Add("");
    memo->Lines.Add("/dev/ttyUSB0");

    EXPECT_EQ(memo->Lines.Count(), 3);
    EXPECT_EQ(memo->Lines[0], "/dev/ttyS0");
    EXPECT_EQ(memo->Lines[1], "");
    EXPECT_EQ(memo->Lines[2], "/dev/ttyUSB0");
    // Lines are joined by single newlines with none at the end, so the empty middle line appears
    // as two in a row.
    EXPECT_EQ(memo->toPlainText(), "/dev/ttyS0\n\n/dev/ttyUSB0");
}

TEST(CheckBox, CheckedFollowsTheOperator) {
    TCheckBox box("Pickup all .KRV files ");
    box.show();
    EXPECT_FALSE(box.Checked());
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_TRUE(box.Checked());
    box.SetChecked(false);
    EXPECT_FALSE(box.Checked());
}

} // namespace
