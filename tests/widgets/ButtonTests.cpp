/*
 * Checks when a button's handler runs, by Click() in code and by a mouse click, and where an
 * exception thrown in it ends up. The tests that throw hold a RecordingDialogs, whose record shows
 * whether the exception was reported or went on to the caller.
 */
#include "QtPrinters.h"
#include "RecordingDialogs.h"
#include "widgets/TButton.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Button, ClickFromCodeRunsTheHandlerWhateverTheEnabledState) {
    TButton button("COM Open");
    button.show();
    int clicks = 0;
    button.OnClick = [&] { ++clicks; };

    button.SetEnabled(false);
    EXPECT_FALSE(button.Enabled());
    button.Click();
    EXPECT_EQ(clicks, 1);

    QTest::mouseClick(&button, Qt::LeftButton); // the operator cannot press a disabled button
    EXPECT_EQ(clicks, 1);

    button.SetEnabled(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
}

// inner.Click() lets the exception through into outer's handler, which ends before setting the
// flag. The one report is made where the mouse click entered.
TEST(Button, ExceptionFromAnOperatorClickIsReportedAndEndsTheOuterHandler) {
    RecordingDialogs dialogs;
    TButton inner("COM Open");
    TButton outer("Get DIR");
    outer.show();
    bool afterInner = false;
    inner.OnClick = [] { throw std::runtime_error("Can not open the COM port"); };
    outer.OnClick = [&] {
        inner.Click();
        afterInner = true;
    };

    QTest::mouseClick(&outer, Qt::LeftButton);

    EXPECT_FALSE(afterInner);
    EXPECT_EQ(dialogs.Recorded().exceptions, QStringList{"Can not open the COM port."});
}

TEST(Button, ExceptionFromClickInCodeReachesTheCaller) {
    RecordingDialogs dialogs;
    TButton button;
    button.SetEnabled(false);
    button.OnClick = [] { throw std::runtime_error("failed"); };

    // The empty record afterwards shows that Click() did not report the exception as well as
    // passing it on.
    EXPECT_THROW(button.Click(), std::runtime_error);
    EXPECT_TRUE(dialogs.Recorded().exceptions.isEmpty());
}

TEST(Button, TagStartsAtZero) {
    TButton button;
    EXPECT_EQ(button.Tag, 0);
    button.Tag = 2;
    EXPECT_EQ(button.Tag, 2);
}

} // namespace
