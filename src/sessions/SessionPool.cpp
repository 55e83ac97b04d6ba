#include "sessions/SessionPool.h"

#include <QThread>

SessionPool::SessionPool(UnclaimedNote unclaimed)
    : unclaimed_(std::move(unclaimed)),
      unclaimedNotes_(diagnostics::MakeSink([this](const DiagnosticNote& note) {
          if (unclaimed_) unclaimed_(QString::fromStdString(note.text));
      })) {}

SessionPool::~SessionPool() {
    StopAll();
    for (auto& [id, s] : sessions_) {
        s.thread->quit();
        s.thread->wait();
    }
    // Their threads have ended: nothing runs in them any more. A device that outlives its session
    // reports into a shut sink from now on: those of the sessions left, and the one of ended ones.
    for (auto& [key, s] : sessions_)
        s.notes->Redirect({});
    unclaimedNotes_->Redirect({});
    sessions_.clear();
}

bool SessionPool::Start(SessionKey key, const SessionDevice& device, const SessionRequest& request,
                        TrafficObserver observer) {
    if (sessions_.count(key)) return false;
    Session s;
    s.thread = std::make_unique<QThread>();
    s.session = std::make_unique<DeviceSession>(device, request);
    if (observer) s.session->SetTrafficObserver(std::move(observer));
    s.notes = diagnostics::MakeSink([session = s.session.get()](const DiagnosticNote& note) {
        session->AddNote(QString::fromStdString(note.text));
    });
    s.session->SetNoteSink(s.notes);
    s.session->moveToThread(s.thread.get());
    connect(
        s.session.get(), &DeviceSession::Finished, this, [this, key] { End(key); }, Qt::QueuedConnection);
    // Started by its thread as it begins: nothing is handed over between the threads but the start.
    connect(
        s.thread.get(), &QThread::started, s.session.get(), [session = s.session.get()] { session->Start(); },
        Qt::DirectConnection);
    QThread* thread = s.thread.get();
    sessions_.emplace(key, std::move(s));
    thread->start();
    return true;
}

void SessionPool::Stop(SessionKey key) {
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return;
    // By name: the call is queued inside Qt, with nothing of this program's made for the other thread.
    QMetaObject::invokeMethod(found->second.session.get(), "Stop", Qt::QueuedConnection);
}

void SessionPool::StopAll() {
    for (const auto& [key, s] : sessions_)
        if (s.thread->isRunning()) Stop(key);
}

std::optional<DeviceSession::Progress> SessionPool::ProgressOf(SessionKey key) const {
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return std::nullopt;
    return found->second.session->CurrentProgress();
}

int SessionPool::Running() const {
    return static_cast<int>(sessions_.size());
}

void SessionPool::End(SessionKey key) {
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return;
    Session ended = std::move(found->second);
    sessions_.erase(found);
    // The session has finished: its thread has nothing left to do but to end.
    ended.thread->quit();
    ended.thread->wait();
    // Its report is taken now; a later note has no session to go to.
    ended.notes->Redirect(
        [unclaimed = unclaimedNotes_](const DiagnosticNote& note) { unclaimed->Report(note); });
    emit Finished(key, ended.session->Report());
}
