// What sits around the two windows: the way to the terminal (hand cursor and tooltip on the Step 1
// label, Ctrl+T), Return in the command box, accessible names, the port tooltips and the log marker
// where its font is missing. Real widgets on the offscreen platform; the device is the recording fake.

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "AppFixture.h"
#include "RecordingSerialDevice.h"
#include "app/WindowAids.h"
#include "commx/Pauses.h"
#include "platform/text/AnsiText.h"
#include "widgets/TRichEditLog.h"

namespace {

class WindowAids : public RecordingAppTest {};

TEST_F(WindowAids, ReturnInTheCommandBoxPressesSend) {
    app.Create();
    TFormTerminal& t = *app.terminal;
    t.show();
    t.OpenButton->Click();
    ASSERT_TRUE(device);
    QLineEdit* edit = t.CommandComboBox->lineEdit();
    QTest::keyClicks(edit, "VR");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(RunUntil([&] { return device->WrittenBytes() == "VR\r\n"; }, 2000)) << device->WrittenBytes();
    RunFor(50);
    EXPECT_EQ(device->WrittenBytes(), "VR\r\n"); // once: one press, one line
    EXPECT_EQ(t.RichEdit1->Line(0), QStringLiteral("VR") + LogMarker());
    EXPECT_EQ(t.CommandComboBox->Items.Count(), 1);
    EXPECT_EQ(t.CommandComboBox->Items[0], "VR");

    // With "Send" disabled Return does what a click would: nothing.
    t.CloseButton->Click();
    ASSERT_FALSE(t.SendButton->isEnabled());
    QTest::keyClick(edit, Qt::Key_Return);
    RunFor(20);
    EXPECT_EQ(t.RichEdit1->LinesCount(), 2);
    EXPECT_EQ(t.CommandComboBox->Items.Count(), 1);
}

TEST_F(WindowAids, CtrlTOpensTheTerminalFromTheMainWindow) {
    app.Create();
    TFormMain& m = *app.main;
    m.show();
    m.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m));
    ASSERT_FALSE(app.terminal->isVisible());
    QTest::keyClick(&m, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(app.terminal->isVisible());
    // Ctrl+T alone does not send anything or touch the port.
    EXPECT_EQ(device, nullptr);
}

TEST_F(WindowAids, Step1LabelTellsThatItOpensTheTerminal) {
    app.Create();
    EXPECT_EQ(app.main->Step1Label->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(app.main->Step1Label->toolTip(), "Click to open the terminal");
    EXPECT_EQ(app.main->Step1Label->text(), "Step 1.  Select COM Port ."); // the caption stays
}

TEST_F(WindowAids, ControlsWithoutCaptionHaveAccessibleNames) {
    app.Create();
    const std::pair<QWidget*, const char*> named[] = {
        {app.main->ComPortComboBox, "COM port"},
        {app.main->UpdateFileComboBox, "Update file"},
        {app.terminal->CommandComboBox, "Command line"},
        {app.terminal->RichEdit1, "Traffic log"},
    };
    for (const auto& [widget, name] : named)
        EXPECT_EQ(widget->accessibleName(), name);
    // What a screen reader is told for the log.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(app.terminal->RichEdit1);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "Traffic log");
}

TEST_F(WindowAids, PortEntriesCarryWhatTheSystemKnowsAsPlainTextTooltips) {
    app.ports.listing = {PortListing::Ok,
                         {{"/dev/ttyS0", "COM1"}, {"/dev/ttyUSB0", "COM2"}, {"/dev/ttyACM0", "COM3"}}};
    PortIdentity adapter;
    adapter.manufacturer = "FTDI";
    adapter.product = "<b>FT232R</b> & co";
    adapter.serialNumber = "A600";
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.byIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_A600-if00-port0";
    app.ports.identities["/dev/ttyUSB0"] = adapter;
    PortIdentity modem;
    modem.vendorId = "2341";
    modem.productId = "0043";
    app.ports.identities["/dev/ttyACM0"] = modem;
    app.Create();

    TComboBox& box = *app.main->ComPortComboBox;
    ASSERT_EQ(box.Items.Count(), 3);
    EXPECT_EQ(box.Items[1], "COM2(/dev/ttyUSB0)");           // the entry text keeps its form
    EXPECT_EQ(box.itemData(0, Qt::ToolTipRole), QVariant()); // nothing known: no tooltip

    QTextDocument shown;
    shown.setHtml(box.itemData(1, Qt::ToolTipRole).toString());
    EXPECT_EQ(shown.toPlainText(), "Manufacturer: FTDI\nProduct: <b>FT232R</b> & co\nSerial number: A600\n"
                                   "VID:PID: 0403:6001\n/dev/serial/by-id/usb-FTDI_FT232R_A600-if00-port0");
    shown.setHtml(box.itemData(2, Qt::ToolTipRole).toString());
    EXPECT_EQ(shown.toPlainText(), "VID:PID: 2341:0043");
    // The closed box shows the selected entry's (the search selects the last).
    EXPECT_EQ(box.toolTip(), box.itemData(2, Qt::ToolTipRole).toString());
    box.setCurrentIndex(0);
    EXPECT_EQ(box.toolTip(), QString());

    // A later search without identities leaves no stale tooltips.
    app.ports.identities.clear();
    app.main->ComSearchButton->Click();
    EXPECT_EQ(box.itemData(1, Qt::ToolTipRole), QVariant());
    EXPECT_EQ(box.toolTip(), QString());
}

TEST(LogMarker, FallbackIsOneCharacterThatDeviceTextCannotContain) {
    EXPECT_EQ(LogMarkerFor(true), "~");
    const QString fallback = LogMarkerFor(false);
    ASSERT_EQ(fallback.size(), 1);
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const QString decoded = TRichEditLog::VisibleLineText(AnsiDecode(QByteArrayView(&byte, 1)));
        EXPECT_FALSE(decoded.contains(fallback)) << "byte " << b;
    }
    EXPECT_EQ(LogMarkerFont(), "Webdings");
    EXPECT_EQ(LogMarker(), LogMarkerFor(FontFamilyResolves(LogMarkerFont())));
}

TEST(LogMarker, FontCheckTellsAnInstalledFamilyFromASubstitutedOne) {
    EXPECT_FALSE(FontFamilyResolves("No Such Family 7f3a"));
    const QString installed = QFontInfo(QApplication::font()).family();
    EXPECT_TRUE(FontFamilyResolves(installed)) << installed.toStdString();
}

} // namespace
