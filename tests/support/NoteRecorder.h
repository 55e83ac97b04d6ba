#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/component/Diagnostics.h"

// Collects the notes of the openings it is given to (Sink()) while it lives; from any thread.
class NoteRecorder {
public:
    NoteRecorder()
        : sink_(diagnostics::MakeSink([this](const DiagnosticNote& note) {
              std::lock_guard lock(lock_);
              notes_.push_back(note);
          })) {}
    ~NoteRecorder() { sink_->Redirect({}); } // a device that outlives the test reports into nothing
    NoteRecorder(const NoteRecorder&) = delete;
    NoteRecorder& operator=(const NoteRecorder&) = delete;

    const NoteSinkPtr& Sink() const { return sink_; }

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
    NoteSinkPtr sink_; // last: made once the notes can be kept
};
