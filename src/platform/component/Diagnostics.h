#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// A note a library has for whoever runs it: another program that holds a port too, a device that
// went away, a handler that failed. The libraries never print it themselves; each opening of a
// port is given the sink its notes go to (the window: standard error; a device session: its own
// report). Without a sink a note goes nowhere.
struct DiagnosticNote {
    std::string text; // one line, without a line end
};

using DiagnosticSink = std::function<void(const DiagnosticNote& note)>;

// Where the notes of one opening go. Shared by whoever made it and by everything that reports into
// it (the opened device, the threads working on it), any of which may outlive the others; the maker
// redirects it (or shuts it, with an empty target) before the target goes away. Safe from any thread.
class NoteSink {
public:
    explicit NoteSink(DiagnosticSink target = {}) : target_(std::move(target)) {}
    NoteSink(const NoteSink&) = delete;
    NoteSink& operator=(const NoteSink&) = delete;

    // Hands a note to the target, on the caller's thread.
    void Report(const DiagnosticNote& note) const {
        // Under the lock, so that a redirect waits until no note is on its way to the old target.
        std::lock_guard lock(lock_);
        if (target_) target_(note);
    }
    // Notes from now on go to `target` (empty: nowhere). Returns once no note is being handed to
    // the old one, which may then go away. Never call it from inside a target.
    void Redirect(DiagnosticSink target) {
        std::lock_guard lock(lock_);
        target_ = std::move(target);
    }

private:
    mutable std::mutex lock_;
    DiagnosticSink target_;
};

using NoteSinkPtr = std::shared_ptr<NoteSink>;

namespace diagnostics {

inline NoteSinkPtr MakeSink(DiagnosticSink target) {
    return std::make_shared<NoteSink>(std::move(target));
}

// Hands a note to `sink`; without one it goes nowhere.
inline void Report(const NoteSinkPtr& sink, const DiagnosticNote& note) {
    if (sink) sink->Report(note);
}

} // namespace diagnostics
