#include "commx/CommWindow.h"

#include <exception>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "platform/component/Diagnostics.h"

namespace commx {

namespace {

const QEvent::Type kCommMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Completion of one sent message. The event ends it when it is destroyed: after it was
// handled, or when Qt discards it because the window went away. The sender reads `finished` and
// `result` under the lock, so it sees what the handler did.
class Delivery final : public serial::HandlerDone {
public:
    explicit Delivery(serial::SignalEvent& event) : handled_(event) {}
    bool Check(bool wake) override {
        std::lock_guard guard(lock_);
        if (finished_) return true;
        wakeSender_ = wakeSender_ || wake;
        return false;
    }
    serial::SignalEvent& Event() override { return handled_; }
    bool Signalled() override {
        // Once finished, the wish to be woken no longer changes: it is what the end did.
        std::lock_guard guard(lock_);
        return finished_ && wakeSender_;
    }
    void Finish() {
        // Signalled under the lock: the sender, woken, takes the lock before it goes on, and by
        // then this no longer touches its event.
        std::lock_guard guard(lock_);
        finished_ = true;
        if (wakeSender_) handled_.Set();
    }
    void SetResult(intptr_t result) {
        std::lock_guard guard(lock_);
        result_ = result;
    }
    intptr_t Result() {
        std::lock_guard guard(lock_);
        return result_;
    }

private:
    std::mutex lock_;
    bool finished_ = false;
    bool wakeSender_ = false;
    intptr_t result_ = 0;
    serial::SignalEvent& handled_; // the sender's; it waits for the end, so it outlives it
};

class CommMessageEvent final : public QEvent {
public:
    CommMessageEvent(unsigned message, uintptr_t wordParam, intptr_t longParam,
                     std::shared_ptr<Delivery> waiter)
        : QEvent(kCommMessageEvent), msg(message), wParam(wordParam), lParam(longParam),
          delivery(std::move(waiter)) {}
    ~CommMessageEvent() override {
        if (delivery) delivery->Finish();
    }
    const unsigned msg;
    const uintptr_t wParam;
    const intptr_t lParam;
    const std::shared_ptr<Delivery> delivery;
};

std::mutex reporterLock;
std::function<void(const char*)>& Reporter() {
    static std::function<void(const char*)> reporter;
    return reporter;
}

} // namespace

void SetSerialHandlerExceptionReporter(std::function<void(const char* message)> reporter) {
    std::lock_guard lock(reporterLock);
    Reporter() = std::move(reporter);
}

void ReportSerialHandlerException(const char* message, const NoteSinkPtr& notes) {
    std::function<void(const char*)> reporter;
    {
        std::lock_guard lock(reporterLock);
        reporter = Reporter();
    }
    if (reporter)
        reporter(message);
    else
        diagnostics::Report(notes, {std::string("Unhandled exception in a serial port handler: ") + message});
}

bool CommWindowLink::Answered(std::unique_lock<std::mutex>& lock, unsigned msg, uintptr_t wParam,
                              intptr_t lParam, intptr_t& result) {
    result = 0;
    if (!window_) return true;
    if (window_->thread() != QThread::currentThread()) return false;
    CommWindow* window = window_;
    lock.unlock();
    result = window->Dispatch(msg, wParam, lParam);
    return true;
}

intptr_t CommWindowLink::SendMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    {
        // Answered here, a message needs no event of its own to wait on.
        std::unique_lock lock(lock_);
        intptr_t result;
        if (Answered(lock, msg, wParam, lParam, result)) return result;
    }
    serial::SignalEvent handled;
    return SendMessage(msg, wParam, lParam, handled, [](serial::HandlerDone& done) { done.Wait(); });
}

intptr_t CommWindowLink::SendMessage(unsigned msg, uintptr_t wParam, intptr_t lParam,
                                     serial::SignalEvent& handled,
                                     const std::function<void(serial::HandlerDone&)>& wait) {
    auto delivery = std::make_shared<Delivery>(handled);
    {
        std::unique_lock lock(lock_);
        intptr_t result;
        if (Answered(lock, msg, wParam, lParam, result)) return result;
        QCoreApplication::postEvent(window_, new CommMessageEvent(msg, wParam, lParam, delivery));
    }
    wait(*delivery);
    return delivery->Result();
}

void CommWindowLink::PostMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(lock_);
    if (window_) QCoreApplication::postEvent(window_, new CommMessageEvent(msg, wParam, lParam, nullptr));
}

CommWindow::CommWindow(WindowProcedure procedure, HandlerFault fault)
    : procedure_(std::move(procedure)), fault_(std::move(fault)), link_(std::make_shared<CommWindowLink>()) {
    link_->window_ = this;
}

CommWindow::~CommWindow() {
    std::lock_guard lock(link_->lock_);
    link_->window_ = nullptr;
    // Pending messages are discarded with this object; their senders are released then.
}

intptr_t CommWindow::Dispatch(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    return procedure_ ? procedure_(msg, wParam, lParam) : 0;
}

bool CommWindow::event(QEvent* e) {
    // The message was made and posted by a worker while it held the link's lock. Taking the
    // lock here orders this thread's reading of it after that, in terms the thread sanitizer
    // sees too (Qt's own queue locking is invisible to it).
    { std::lock_guard sync(link_->lock_); }
    if (e->type() != kCommMessageEvent) return QObject::event(e);
    auto* m = static_cast<CommMessageEvent*>(e);
    intptr_t result = 0;
    // An exception must not cross Qt's event dispatch: report it like the application does.
    try {
        result = Dispatch(m->msg, m->wParam, m->lParam);
    } catch (const std::exception& ex) {
        if (fault_) fault_(ex.what());
    } catch (...) {
        if (fault_) fault_("Unknown exception");
    }
    if (m->delivery) m->delivery->SetResult(result);
    return true;
}

} // namespace commx
