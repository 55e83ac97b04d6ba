#pragma once

#include <QString>

#include <memory>
#include <optional>

// The modal boxes the windows show, behind a seam that tests can answer. By default each is a modal
// QMessageBox over the active window, its text shown as plain text.
namespace Dialogs {

class DialogHandler {
public:
    virtual ~DialogHandler() = default;

    virtual void ShowMessageBox(const QString& text) = 0;
    // True only when the operator chose OK.
    virtual bool ConfirmOkCancelBox(const QString& text) = 0;
    // reportText is the finished text of the box (see ExceptionReportText).
    virtual void ShowExceptionBox(const QString& reportText) = 0;
    // The same with a detail (why it happened), which the box shows as its detailed text.
    virtual void ShowExceptionBoxWithDetail(const QString& reportText, const QString& detail) {
        (void)detail;
        ShowExceptionBox(reportText);
    }
    // A line of text asked for; none when the operator cancelled.
    virtual std::optional<QString> AskTextBox(const QString& prompt, const QString& initial) = 0;
};

// Installs a handler and returns the one it replaces; nullptr goes back to the message boxes.
std::unique_ptr<DialogHandler> SetDialogHandler(std::unique_ptr<DialogHandler> handler);

// Message box: the text, one OK button, the application's title as caption.
void ShowMessage(const QString& text);

// Confirmation box: the text, OK and Cancel with OK the default; true only for OK.
bool ConfirmOkCancel(const QString& text);

// A one-line text asked for with `prompt`, `initial` filled in: none when cancelled.
std::optional<QString> AskText(const QString& prompt, const QString& initial = {});

// The report of an exception that left a handler: ExceptionReportText(message), the error icon, one OK
// button, the application's title as caption. A non-empty detail goes into the box's details.
void ShowException(const QString& message, const QString& detail = {});

// The message with a full stop appended when its last character sorts after "." (by UTF-16 code unit).
QString ExceptionReportText(const QString& message);

// The program file's name without its folder ("/" and "\" both separate) and up to its first ".",
// every character after the first in lower case: "/opt/x/UpdateSupport" -> "Updatesupport".
QString ApplicationTitleFromPath(const QString& programPath);

// ApplicationTitleFromPath of the running program.
QString ApplicationTitle();

} // namespace Dialogs
