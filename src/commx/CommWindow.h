#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

#include "platform/component/Diagnostics.h"
#include "platform/serial/SerialDevice.h"

namespace commx {

// Messages the worker threads send to the component's hidden window.
inline constexpr unsigned WM_COMM_RECEIVE = 0x0500;
inline constexpr unsigned WM_COMM_BREAK = 0x0501;
inline constexpr unsigned WM_COMM_ERROR = 0x0502;

using WindowProcedure = std::function<intptr_t(unsigned msg, uintptr_t wParam, intptr_t lParam)>;
// Told of an exception that left the procedure run from the event loop.
using HandlerFault = std::function<void(const char* message)>;

class CommWindow;

// What a worker thread holds of the hidden window: it outlives the window, and once the window
// is gone every send returns at once instead of touching freed memory.
class CommWindowLink {
public:
    // Runs the window procedure on the window's thread and waits until it has returned, or
    // until the window is destroyed. Called on the window's own thread it calls the
    // procedure directly.
    intptr_t SendMessage(unsigned msg, uintptr_t wParam, intptr_t lParam);
    // The same for a sender that sends one message at a time and has work to do while it waits:
    // `wait` returns once the HandlerDone it is given says the procedure has returned (or the
    // window is gone); that signals `handled` when asked to.
    intptr_t SendMessage(unsigned msg, uintptr_t wParam, intptr_t lParam, serial::SignalEvent& handled,
                         const std::function<void(serial::HandlerDone&)>& wait);
    // Queues the message for the window's thread without waiting.
    void PostMessage(unsigned msg, uintptr_t wParam, intptr_t lParam);

private:
    friend class CommWindow;
    // With `lock` held on lock_: true when the message needs no posting, with its `result`: the
    // window is gone (0), or this is its thread and the procedure ran here (the lock released).
    bool Answered(std::unique_lock<std::mutex>& lock, unsigned msg, uintptr_t wParam, intptr_t lParam,
                  intptr_t& result);
    std::mutex lock_;
    CommWindow* window_ = nullptr;
};

// The hidden window: a QObject on the owner thread whose procedure handles the messages.
// Handlers run there one at a time, also inside nested event loops (processEvents, modal boxes).
class CommWindow final : public QObject {
public:
    CommWindow(WindowProcedure procedure, HandlerFault fault);
    ~CommWindow() override;

    const std::shared_ptr<CommWindowLink>& Link() const { return link_; }
    intptr_t Dispatch(unsigned msg, uintptr_t wParam, intptr_t lParam);

protected:
    bool event(QEvent* e) override;

private:
    WindowProcedure procedure_;
    HandlerFault fault_;
    std::shared_ptr<CommWindowLink> link_;
};

// Where an exception that leaves a handler run from the event loop is reported; the program
// installs its error box here. Without one it becomes a note of the component's opening.
void SetSerialHandlerExceptionReporter(std::function<void(const char* message)> reporter);
void ReportSerialHandlerException(const char* message, const NoteSinkPtr& notes);

} // namespace commx
