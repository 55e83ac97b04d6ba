#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/component/Diagnostics.h"

// Collects the notes the libraries hand to the program's sink while it lives.
class NoteRecorder {
public:
    NoteRecorder() {
        diagnostics::SetSink([this](const DiagnosticNote& note) {
            std::lock_guard lock(lock_);
            notes_.push_back(note);
        });
    }
    ~NoteRecorder() { diagnostics::SetSink({}); }
    NoteRecorder(const NoteRecorder&) = delete;
    NoteRecorder& operator=(const NoteRecorder&) = delete;

    std::vector<DiagnosticNote> Notes() const {
        std::lock_guard lock(lock_);
        return notes_;
    }
    // The notes' texts, one a line.
    std::string Text() const {
        std::string text;
        for (const DiagnosticNote& note : Notes())
            text += note.text + '\n';
        return text;
    }
    void Clear() {
        std::lock_guard lock(lock_);
        notes_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<DiagnosticNote> notes_;
};
