#include "app/WindowAids.h"

#include <QAbstractButton>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>

#include "app/UnitMain.h"
#include "app/UnitTerminal.h"
#include "platform/ports/PortIdentity.h"
#include "platform/vcl/Guard.h"

void AddMainWindowAids(TFormMain& form) {
    form.Step1Label->setCursor(Qt::PointingHandCursor);
    form.Step1Label->setToolTip(QStringLiteral("Click to open the terminal"));
    auto* openTerminal = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), &form);
    QObject::connect(openTerminal, &QShortcut::activated, &form,
                     [&form] { GuardedHandler([&form] { form.Step1LabelClick(); }); });

    form.ComPortComboBox->setAccessibleName(QStringLiteral("COM port"));
    form.ComPortComboBox->setAccessibleDescription(
        QStringLiteral("The serial port to use: pick a listed port or type a name such as COM3"));
    form.UpdateFileComboBox->setAccessibleName(QStringLiteral("Update file"));
    QObject::connect(form.ComPortComboBox, &QComboBox::currentIndexChanged, form.ComPortComboBox,
                     [box = form.ComPortComboBox](int index) {
                         box->setToolTip(index >= 0 ? box->itemData(index, Qt::ToolTipRole).toString()
                                                    : QString());
                     });
}

namespace {

// Return in a line edit presses a button, as a click does (nothing while it is disabled). The key is
// taken here: the combo box hands an unused Return back to its line edit, and returnPressed would
// then fire twice.
class ReturnPressesButton : public QObject {
public:
    ReturnPressesButton(QAbstractButton* button, QObject* parent) : QObject(parent), FButton(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                FButton->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton* FButton;
};

} // namespace

void AddTerminalAids(TFormTerminal& form) {
    QLineEdit* edit = form.CommandComboBox->lineEdit();
    edit->installEventFilter(new ReturnPressesButton(form.SendButton, edit));
    form.CommandComboBox->setAccessibleName(QStringLiteral("Command line"));
    form.CommandComboBox->setAccessibleDescription(
        QStringLiteral("A command line to send; Return sends it. The list holds the last ten sent"));
    form.RichEdit1->setAccessibleName(QStringLiteral("Traffic log"));
    form.RichEdit1->setAccessibleDescription(
        QStringLiteral("Lines sent in blue, lines received in red, each ending in a marker"));
}

void SetPortToolTip(TComboBox& box, int index, const PortIdentity& identity) {
    const QStringList lines = identity.describe();
    if (lines.isEmpty() || index < 0 || index >= box.count()) return;
    // The strings come from the device: escaped, so that a tooltip never renders them as markup.
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    box.setItemData(
        index, QStringLiteral("<p style='white-space:pre'>%1</p>").arg(escaped.join(QStringLiteral("<br>"))),
        Qt::ToolTipRole);
    if (box.currentIndex() == index) box.setToolTip(box.itemData(index, Qt::ToolTipRole).toString());
}

bool FontFamilyResolves(const QString& family) {
    return QFontDatabase::hasFamily(family) &&
           QFontInfo(QFont(family)).family().compare(family, Qt::CaseInsensitive) == 0;
}

QString LogMarkerFor(bool markerFontResolves) {
    return markerFontResolves ? QStringLiteral("~") : QString(QChar(0x25C2));
}

QString LogMarker() {
    // Fonts do not come and go while the program runs: asked once, after the application exists.
    static const QString marker = LogMarkerFor(FontFamilyResolves(QStringLiteral("Webdings")));
    return marker;
}
