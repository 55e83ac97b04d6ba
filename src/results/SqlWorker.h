#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// A thread of its own for a database connection: Qt SQL lets a connection be used only on the thread
// that made it, and the store is written from the sessions' threads (an attempt opened before its
// update command goes out) as well as from the main thread. Every call runs on that thread, one at a
// time, and the caller waits for it: when Run returns, what it wrote is committed.
//
// The thread is a QThread, so that Qt ends its own per-thread data with it: a thread Qt only
// adopted (std::thread) is cleaned up behind the program's back, which crashed on Windows.
class SqlWorker {
public:
    SqlWorker();
    ~SqlWorker(); // runs what was handed over, then ends the thread
    SqlWorker(const SqlWorker&) = delete;
    SqlWorker& operator=(const SqlWorker&) = delete;

    // Runs `task` on the worker's thread and returns when it has run (at once on that thread itself).
    void Run(const std::function<void()>& task);
    // Hands `task` over without waiting.
    void Post(std::function<void()> task);

private:
    void Loop();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool ending_ = false;
    std::unique_ptr<QThread> thread_;
};
