#include "platform/vcl/Guard.h"

#include <QtGlobal>

void ShowHandlerExceptionBox(const QString& message, const QString& detail) noexcept {
    try {
        Dialogs::ShowException(message, detail);
    } catch (...) {
        // The report itself failed; there is nothing left to show it with.
        qWarning("Unreported exception: %s", qUtf8Printable(message));
    }
}

std::function<void()> Guard(std::function<void()> handler) {
    return [handler = std::move(handler)] {
        if (handler) GuardedHandler(handler);
    };
}
