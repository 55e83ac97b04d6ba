/*
 * Runs closures one after another on a single thread, from a queue guarded by lock_. Run is Post
 * plus a wait on the caller's own stack; the destructor sets ending_ under the same lock, and Loop
 * leaves once the queue is empty.
 */
#include "results/SqlWorker.h"

#include <QThread>

SqlWorker::SqlWorker() : thread_(QThread::create([this] { Loop(); })) {
    thread_->start();
}

SqlWorker::~SqlWorker() {
    {
        std::lock_guard lock(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_->wait();
}

void SqlWorker::Run(const std::function<void()>& task) {
    // A task that calls Run would otherwise wait for a task queued behind itself.
    if (QThread::currentThread() == thread_.get()) {
        task();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    Post([&] {
        task();
        // Held through the notify: the caller cannot wake, return and destroy doneLock and
        // doneWake while they are still in use here.
        std::lock_guard lock(doneLock);
        done = true;
        doneWake.notify_all();
    });
    std::unique_lock lock(doneLock);
    doneWake.wait(lock, [&] { return done; });
}

void SqlWorker::Post(std::function<void()> task) {
    {
        std::lock_guard lock(lock_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void SqlWorker::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [&] { return ending_ || !tasks_.empty(); });
            if (tasks_.empty()) return; // ending, with nothing left to run
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}
