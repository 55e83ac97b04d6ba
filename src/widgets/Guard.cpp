#include "widgets/Guard.h"

#include "platform/component/Diagnostics.h"

void ShowHandlerExceptionBox(const QString& message, const QString& detail) noexcept {
    try {
        Dialogs::ShowException(message, detail);
    } catch (...) {
        // The report itself failed; there is nothing left to show it with.
        diagnostics::Report({{}, 0, "Unreported exception: " + message.toStdString()});
    }
}

std::function<void()> Guard(std::function<void()> handler) {
    return [handler = std::move(handler)] {
        if (handler) GuardedHandler(handler);
    };
}
