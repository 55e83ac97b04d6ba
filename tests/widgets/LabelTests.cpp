/*
 * Checks the label's colours, from the conversion between TColor and QColor to the palette entry
 * it draws with, and its click handler. An exception from the handler must reach the dialogs'
 * record and not the code that delivered the click.
 */
#include "QtPrinters.h"
#include "RecordingDialogs.h"
#include "widgets/TLabel.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Label, ColoursAreBlueGreenRed) {
    struct Case {
        TColor color;
        QColor qt;
    };
    // A TColor has red in its lowest byte and blue in its highest: 0x123456 is red 0x56, green
    // 0x34, blue 0x12. That value has three different bytes, so it shows any swap.
    const Case cases[] = {
        {clBlack, QColor(0, 0, 0)}, {clBlue, QColor(0, 0, 255)},          {clGreen, QColor(0, 128, 0)},
        {clRed, QColor(255, 0, 0)}, {0x123456, QColor(0x56, 0x34, 0x12)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToQColor(c.color), c.qt) << c.color;
        EXPECT_EQ(FromQColor(c.qt), c.color) << c.color;
    }
}

TEST(Label, FontColourIsWhatTheLabelDrawsWith) {
    TLabel label("Step 1.  Select COM Port .");
    for (const TColor color : {clBlack, clBlue, clGreen, clRed}) {
        label.SetFontColor(color);
        EXPECT_EQ(label.FontColor(), color);
        EXPECT_EQ(label.palette().color(label.foregroundRole()), ToQColor(color));
    }
}

TEST(Label, ClickRunsTheHandlerThroughTheGuard) {
    RecordingDialogs dialogs;
    TLabel label("Step 1.");
    label.resize(100, 20);
    label.show();
    int clicks = 0;
    label.OnClick = [&] { ++clicks; };

    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // Only the left button counts as a click.
    QTest::mouseClick(&label, Qt::RightButton);
    EXPECT_EQ(clicks, 1);

    label.OnClick = [] { throw std::runtime_error("no terminal"); };
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(dialogs.Recorded().exceptions, QStringList{"no terminal."});
}

} // namespace
