/*
 * Attaches shortcuts, tooltips, accessible names and a key filter to widgets that the windows have
 * already built. It keeps no state of its own: the objects it creates are children of those
 * widgets and go with them. SetPortToolTip stores a text in an entry's tooltip role, and the
 * connection made in AddMainWindowAids copies that text to the closed box whenever the selection
 * changes.
 */
#include "app/WindowAids.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>

#include "platform/ports/PortIdentity.h"
#include "widgets/Guard.h"
#include "widgets/TComboBox.h"

void AddMainWindowAids(QWidget& window, QWidget& step1Label, QComboBox& portBox, QComboBox& fileBox,
                       std::function<void()> openTerminal) {
    step1Label.setCursor(Qt::PointingHandCursor);
    step1Label.setToolTip(QStringLiteral("Click to open the terminal"));
    // The window owns the shortcut and is the context of the connection, so the callback cannot
    // run after the window is gone.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), &window);
    QObject::connect(shortcut, &QShortcut::activated, &window,
                     [open = std::move(openTerminal)] { GuardedHandler(open); });

    portBox.setAccessibleName(QStringLiteral("COM port"));
    portBox.setAccessibleDescription(
        QStringLiteral("The serial port to use: pick a listed port or type a name such as COM3"));
    fileBox.setAccessibleName(QStringLiteral("Update file"));
    QObject::connect(&portBox, &QComboBox::currentIndexChanged, &portBox, [box = &portBox](int index) {
        // Index -1 means no selection; the tooltip is then emptied, or the previous port's text
        // would stay on the box.
        box->setToolTip(index >= 0 ? box->itemData(index, Qt::ToolTipRole).toString() : QString());
    });
}

namespace {

// Return in a line edit presses a button, as a click does (nothing while it is disabled). The key is
// taken here: the combo box hands an unused Return back to its line edit, and returnPressed would
// then fire twice.
class ReturnPressesButton : public QObject {
public:
    ReturnPressesButton(QAbstractButton* button, QObject* parent) : QObject(parent), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Key_Return is the main key and Key_Enter the one on the keypad; both must be caught.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                button_->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton* button_;
};

} // namespace

void AddTerminalAids(QComboBox& commandBox, QAbstractButton& sendButton, QWidget& log) {
    // The command box must be editable: lineEdit() returns null for one that is not.
    QLineEdit* edit = commandBox.lineEdit();
    edit->installEventFilter(new ReturnPressesButton(&sendButton, edit));
    commandBox.setAccessibleName(QStringLiteral("Command line"));
    commandBox.setAccessibleDescription(
        QStringLiteral("A command line to send; Return sends it. The list holds the last ten sent"));
    log.setAccessibleName(QStringLiteral("Traffic log"));
    log.setAccessibleDescription(
        QStringLiteral("Lines sent in blue, lines received in red, each ending in a marker"));
}

void SetPortToolTip(TComboBox& box, int index, const PortIdentity& identity) {
    const QStringList lines = identity.Describe();
    if (lines.isEmpty() || index < 0 || index >= box.count()) return;
    // The strings come from the device: escaped, so that a tooltip never renders them as markup.
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    // The line breaks are joined in after the escaping; escaped with the rest, they would show as
    // text.
    box.setItemData(
        index, QStringLiteral("<p style='white-space:pre'>%1</p>").arg(escaped.join(QStringLiteral("<br>"))),
        Qt::ToolTipRole);
    // Setting an entry's data does not change the current index, so the connection that refreshes
    // the closed box does not run; the selected entry is copied here.
    if (box.currentIndex() == index) box.setToolTip(box.itemData(index, Qt::ToolTipRole).toString());
}
