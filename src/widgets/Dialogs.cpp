#include "widgets/Dialogs.h"

#include "widgets/TRichEditLog.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include <algorithm>

namespace Dialogs {

namespace {

int ExecMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                   const QString& detail = QString()) {
    QMessageBox box(icon, caption, text, buttons, QApplication::activeWindow());
    // The text may carry what a device sent: shown as it is, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    if (!detail.isEmpty()) box.setDetailedText(detail);
    return box.exec();
}

class MessageBoxHandler : public DialogHandler {
public:
    void ShowMessageBox(const QString& text) override {
        ExecMessageBox(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
    }

    bool ConfirmOkCancelBox(const QString& text) override {
        return ExecMessageBox(QMessageBox::Question, QStringLiteral("Confirm"), text,
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
    }

    void ShowExceptionBox(const QString& reportText) override {
        ShowExceptionBoxWithDetail(reportText, QString());
    }

    void ShowExceptionBoxWithDetail(const QString& reportText, const QString& detail) override {
        ExecMessageBox(QMessageBox::Critical, ApplicationTitle(), reportText, QMessageBox::Ok,
                       QMessageBox::Ok, detail);
    }

    std::optional<QString> AskTextBox(const QString& prompt, const QString& initial) override {
        bool ok = false;
        const QString text = QInputDialog::getText(QApplication::activeWindow(), ApplicationTitle(), prompt,
                                                   QLineEdit::Normal, initial, &ok);
        if (!ok) return std::nullopt;
        return text;
    }
};

std::unique_ptr<DialogHandler>& CurrentHandler() {
    static std::unique_ptr<DialogHandler> handler = std::make_unique<MessageBoxHandler>();
    return handler;
}

} // namespace

std::unique_ptr<DialogHandler> SetDialogHandler(std::unique_ptr<DialogHandler> handler) {
    if (!handler) handler = std::make_unique<MessageBoxHandler>();
    std::swap(handler, CurrentHandler());
    return handler;
}

// A box may open while a log holds back a batch of entries; the operator sees them first.
void ShowMessage(const QString& text) {
    TRichEditLog::FlushAll();
    CurrentHandler()->ShowMessageBox(text);
}

bool ConfirmOkCancel(const QString& text) {
    TRichEditLog::FlushAll();
    return CurrentHandler()->ConfirmOkCancelBox(text);
}

std::optional<QString> AskText(const QString& prompt, const QString& initial) {
    TRichEditLog::FlushAll();
    return CurrentHandler()->AskTextBox(prompt, initial);
}

void ShowException(const QString& message, const QString& detail) {
    TRichEditLog::FlushAll();
    if (detail.isEmpty())
        CurrentHandler()->ShowExceptionBox(ExceptionReportText(message));
    else
        CurrentHandler()->ShowExceptionBoxWithDetail(ExceptionReportText(message), detail);
}

QString ExceptionReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.') return message + u'.';
    return message;
}

QString ApplicationTitleFromPath(const QString& programPath) {
    const qsizetype separator = std::max(programPath.lastIndexOf(u'/'), programPath.lastIndexOf(u'\\'));
    QString title = programPath.mid(separator + 1);
    const qsizetype dot = title.indexOf(u'.');
    if (dot >= 0) title.truncate(dot);
    if (title.size() > 1) title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString ApplicationTitle() {
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty() && !QCoreApplication::arguments().isEmpty())
        path = QCoreApplication::arguments().front();
    return ApplicationTitleFromPath(path);
}

} // namespace Dialogs
