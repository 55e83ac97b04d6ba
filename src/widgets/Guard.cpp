#include "widgets/Guard.h"

#include <cstdio>

void ShowHandlerExceptionBox(const QString& message, const QString& detail) noexcept {
    try {
        Dialogs::ShowException(message, detail);
    } catch (...) {
        // The report itself failed; there is nothing left to show it with but standard error.
        std::fprintf(stderr, "Unreported exception: %s\n", message.toStdString().c_str());
    }
}

std::function<void()> Guard(std::function<void()> handler) {
    return [handler = std::move(handler)] {
        if (handler) GuardedHandler(handler);
    };
}
