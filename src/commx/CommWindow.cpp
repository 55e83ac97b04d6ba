#include "commx/CommWindow.h"

#include <condition_variable>
#include <exception>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "platform/component/Diagnostics.h"

namespace commx {

namespace {

const QEvent::Type kCommMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Completion of one sent message. The event signals it when it is destroyed: after it was
// handled, or when Qt discards it because the window went away.
struct Delivery {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    intptr_t result = 0;
};

class CommMessageEvent final : public QEvent {
public:
    CommMessageEvent(unsigned message, uintptr_t wordParam, intptr_t longParam,
                     std::shared_ptr<Delivery> waiter)
        : QEvent(kCommMessageEvent), msg(message), wParam(wordParam), lParam(longParam),
          delivery(std::move(waiter)) {}
    ~CommMessageEvent() override {
        if (!delivery) return;
        std::lock_guard lock(delivery->lock);
        delivery->finished = true;
        delivery->done.notify_all();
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

void ReportSerialHandlerException(const char* message) {
    std::function<void(const char*)> reporter;
    {
        std::lock_guard lock(reporterLock);
        reporter = Reporter();
    }
    if (reporter)
        reporter(message);
    else
        diagnostics::Report({{}, 0, std::string("Unhandled exception in a serial port handler: ") + message});
}

intptr_t CommWindowLink::SendMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    auto delivery = std::make_shared<Delivery>();
    {
        std::unique_lock lock(lock_);
        if (!window_) return 0;
        if (window_->thread() == QThread::currentThread()) {
            CommWindow* window = window_;
            lock.unlock();
            return window->Dispatch(msg, wParam, lParam);
        }
        QCoreApplication::postEvent(window_, new CommMessageEvent(msg, wParam, lParam, delivery));
    }
    std::unique_lock wait(delivery->lock);
    delivery->done.wait(wait, [&] { return delivery->finished; });
    return delivery->result;
}

void CommWindowLink::PostMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(lock_);
    if (window_) QCoreApplication::postEvent(window_, new CommMessageEvent(msg, wParam, lParam, nullptr));
}

CommWindow::CommWindow(WindowProcedure procedure)
    : procedure_(std::move(procedure)), link_(std::make_shared<CommWindowLink>()) {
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
        ReportSerialHandlerException(ex.what());
    } catch (...) {
        ReportSerialHandlerException("Unknown exception");
    }
    if (m->delivery) {
        std::lock_guard lock(m->delivery->lock);
        m->delivery->result = result;
    }
    return true;
}

} // namespace commx
