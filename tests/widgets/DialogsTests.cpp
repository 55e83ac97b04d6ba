/*
 * Checks the dialog functions in two ways. With a RecordingDialogs alive, messages, questions and
 * exceptions land in its record and no box opens, which also serves to test Guard. Without one,
 * real message boxes open, and AnswerNextBox, called beforehand, inspects and closes each from a
 * timer while the dialog call blocks.
 */
#include "QtPrinters.h"
#include "RecordingDialogs.h"
#include "widgets/Dialogs.h"
#include "widgets/Guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// Only the last character decides: '-' is U+002D, '.' U+002E and '/' U+002F, so "range -" stays as
// it is and "/dev/" gets a stop. An empty message stays empty.
TEST(Dialogs, ExceptionReportTextAppendsAFullStopAfterCharactersSortingAfterIt) {
    struct Case {
        QString message;
        QString report;
    };
    const Case cases[] = {
        {"Can not open the COM port", "Can not open the COM port."},
        {"Done.", "Done."},
        {"", ""},
        {"Really!", "Really!"},     // '!' sorts before '.'
        {"range -", "range -"},     // '-' sorts before '.'
        {"trailing ", "trailing "}, // space sorts before '.'
        {"/dev/", "/dev/."},        // '/' sorts after '.'
        {"value 5", "value 5."},
        {"Gr\u00F6\u00DFe", "Gr\u00F6\u00DFe."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dialogs::ExceptionReportText(c.message), c.report) << c.message.toStdString();
}

// The title is what follows the last slash of either kind, cut at its first dot, with all but the
// first letter in lower case. The folder goes first: in "/home/a.b/tessaro-sim" the dot of "a.b"
// must not end the name.
TEST(Dialogs, ApplicationTitleFromPath) {
    struct Case {
        QString path;
        QString title;
    };
    const Case cases[] = {
        {"/opt/x/UpdateSupport", "Updatesupport"},
        {"C:\\Tools\\UPDATESUPPORT.EXE", "Updatesupport"},
        {"update.support.exe", "update"},
        {"/home/a.b/tessaro-sim", "tessaro-sim"},
        {"/usr/bin/tESSARO", "tessaro"},
        {"mixed/Folder\\Name.exe", "Name"},
        {"x", "x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dialogs::ApplicationTitleFromPath(c.path), c.title) << c.path.toStdString();
}

TEST(Dialogs, SeamAnswersEveryDialog) {
    RecordingDialogs dialogs;
    Dialogs::ShowMessage("Can not find COM port!");
    // Recorded() gives access to the live record, so the answer can change between two questions.
    dialogs.Recorded().confirmAnswer = false;
    EXPECT_FALSE(Dialogs::ConfirmOkCancel("Update to X ?"));
    dialogs.Recorded().confirmAnswer = true;
    EXPECT_TRUE(Dialogs::ConfirmOkCancel("Update to Y ?"));
    Dialogs::ShowException("Failed");

    EXPECT_EQ(dialogs.Recorded().messages, QStringList{"Can not find COM port!"});
    EXPECT_EQ(dialogs.Recorded().confirmations, (QStringList{"Update to X ?", "Update to Y ?"}));
    EXPECT_EQ(dialogs.Recorded().exceptions, QStringList{"Failed."});
}

TEST(Dialogs, GuardReportsEveryKindOfException) {
    RecordingDialogs dialogs;
    int ran = 0;
    Guard([&] { ++ran; })();
    Guard([] { throw std::logic_error("bad state"); })();
    // Not a std::exception, so there is no message to show and a fixed text takes its place.
    Guard([] { throw 42; })();
    // An empty handler gives a callable that does nothing, so the two throws account for both
    // reports.
    Guard(nullptr)();

    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dialogs.Recorded().exceptions, (QStringList{"bad state.", "Unknown exception."}));
}

// Carries its message in std::runtime_error and a longer text in ErrorDetail. Detail() returns a
// reference into the exception object, so the text must be copied to outlive it.
struct DetailedError : std::runtime_error, ErrorDetail {
    DetailedError(const char* message, std::string detail)
        : std::runtime_error(message), detail_(std::move(detail)) {}
    const std::string& Detail() const noexcept override { return detail_; }
    std::string detail_;
};

TEST(Dialogs, GuardPassesAnExceptionsDetailBesideItsMessage) {
    RecordingDialogs dialogs;
    Guard([] { throw DetailedError("Can not open the COM port", "/dev/ttyUSB0: no such device"); })();
    Guard([] { throw std::logic_error("bad state"); })();
    EXPECT_EQ(dialogs.Recorded().exceptions, (QStringList{"Can not open the COM port.", "bad state."}));
    // An exception without a detail still adds an empty string, which keeps both lists in step by
    // index.
    EXPECT_EQ(dialogs.Recorded().exceptionDetails, (QStringList{"/dev/ttyUSB0: no such device", ""}));
}

// Answers the next modal message box with `answer` once it is open, after letting `inspect` look at it.
void AnswerNextBox(std::function<void(QMessageBox&)> inspect, QMessageBox::StandardButton answer) {
    // Call this before opening the box: the dialog call blocks in its own event loop, and the
    // timer ticks inside that. The timer belongs to the application because it outlives this
    // function, so whatever `inspect` captures by reference must live until the box is closed.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect = std::move(inspect), answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Not open yet; the next tick, 10 ms on, looks again.
        if (!box) return;
        // Stopped first, so that no further tick answers a later box. The deletion is deferred
        // because this runs from the timer's own signal.
        poll->stop();
        poll->deleteLater();
        inspect(*box);
        // Reached even when a check in `inspect` fails, since otherwise the box would stay open
        // and the test would hang. `answer` must be one of the box's buttons, because button()
        // returns null for others.
        box->button(answer)->click();
    });
    poll->start(10);
}

// No RecordingDialogs here, so the real boxes open.
TEST(Dialogs, DefaultBoxes) {
    const QString title = Dialogs::ApplicationTitle();
    EXPECT_EQ(title, Dialogs::ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));

    AnswerNextBox(
        [&](QMessageBox& box) {
            EXPECT_EQ(box.text(), "Can not open the COM port.");
            EXPECT_EQ(box.windowTitle(), title);
            EXPECT_EQ(box.icon(), QMessageBox::Critical);
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        },
        QMessageBox::Ok);
    Dialogs::ShowException("Can not open the COM port");

    AnswerNextBox(
        [&](QMessageBox& box) {
            EXPECT_EQ(box.text(), "Can not open the COM port.");
            EXPECT_EQ(box.detailedText(), "/dev/ttyUSB0: no such device");
        },
        QMessageBox::Ok);
    Dialogs::ShowException("Can not open the COM port", "/dev/ttyUSB0: no such device");

    AnswerNextBox(
        [&](QMessageBox& box) {
            EXPECT_EQ(box.text(), "Can not find COM port!");
            EXPECT_EQ(box.windowTitle(), title);
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        },
        QMessageBox::Ok);
    Dialogs::ShowMessage("Can not find COM port!");

    for (const auto answer : {QMessageBox::Ok, QMessageBox::Cancel}) {
        AnswerNextBox(
            [](QMessageBox& box) {
                EXPECT_EQ(box.icon(), QMessageBox::Question);
                EXPECT_EQ(box.standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
                // The cast gives both sides the same pointer type, as defaultButton() returns a
                // QPushButton and button() a QAbstractButton.
                EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(QMessageBox::Ok));
            },
            answer);
        EXPECT_EQ(Dialogs::ConfirmOkCancel("Update ?"), answer == QMessageBox::Ok);
    }
}

TEST(Dialogs, EveryBoxShowsItsTextAsPlainText) {
    // A name the device listed goes into the text as it is: it is shown exactly as it goes out.
    const QString text =
        QStringLiteral("Update to <b>ZZZZZ.KRV &lt;i&gt; .   DO NOT POWER OFF while update!");
    const auto expectLiteral = [&](QMessageBox& box) {
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        // The name Qt gives the text label inside a QMessageBox. Checking the label too shows that
        // the format reached the widget that draws the text.
        const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // Leaves only this lambda when it fails; the box is still answered.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->text().startsWith(text));
    };
    AnswerNextBox(expectLiteral, QMessageBox::Ok);
    EXPECT_TRUE(Dialogs::ConfirmOkCancel(text));
    AnswerNextBox(expectLiteral, QMessageBox::Ok);
    Dialogs::ShowMessage(text);
    AnswerNextBox(expectLiteral, QMessageBox::Ok);
    Dialogs::ShowException(text);
}

} // namespace
