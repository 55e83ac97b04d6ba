#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

// A note a library has for whoever runs it: another program that holds a port too, a device that
// went away, a handler that failed. The libraries never print it themselves; the sink the program
// sets decides where it goes (the window: standard error; tessaro-update: the report of the device
// it concerns). Without a sink a note goes nowhere.
struct DiagnosticNote {
    std::string device; // the device path the note concerns; empty when not known
    int portNo = 0;     // the port number it concerns; 0 when not known
    std::string text;   // one line, without a line end
};

using DiagnosticSink = std::function<void(const DiagnosticNote& note)>;

namespace diagnostics {

namespace detail {
inline std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}
inline DiagnosticSink& Sink() {
    static DiagnosticSink sink;
    return sink;
}
} // namespace detail

// Sets the program's sink; an empty one drops every note. Safe from any thread.
inline void SetSink(DiagnosticSink sink) {
    std::lock_guard lock(detail::SinkLock());
    detail::Sink() = std::move(sink);
}

// Hands a note to the sink, from any thread. The sink runs on the caller's thread.
inline void Report(const DiagnosticNote& note) {
    DiagnosticSink sink;
    {
        std::lock_guard lock(detail::SinkLock());
        sink = detail::Sink();
    }
    if (sink) sink(note);
}

} // namespace diagnostics
