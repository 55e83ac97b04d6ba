#pragma once

#include "platform/component/ErrorDetail.h"
#include "widgets/Dialogs.h"

#include <QString>

#include <exception>
#include <functional>
#include <utility>

// Runs a handler where Qt dispatches into the program (a click, a tick, a change). An exception that
// leaves the handler ends it there and is reported in the exception box; it never crosses Qt's frames.
// Handlers that call other handlers directly (a button pressed from code) are not guarded, so an
// exception leaves the outer handler too and is reported once, by the outermost dispatch.
void ShowHandlerExceptionBox(const QString& message, const QString& detail = {}) noexcept;

template <class F> void GuardedHandler(F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& error) {
        const auto* detail = dynamic_cast<const ErrorDetail*>(&error);
        ShowHandlerExceptionBox(QString::fromUtf8(error.what()),
                                detail ? QString::fromStdString(detail->Detail()) : QString());
    } catch (...) {
        ShowHandlerExceptionBox(QStringLiteral("Unknown exception"));
    }
}

// The handler wrapped in GuardedHandler; an empty handler gives a wrapper that does nothing.
std::function<void()> Guard(std::function<void()> handler);
