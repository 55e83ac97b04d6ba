#include "sessions/SessionPool.h"

#include <QThread>

SessionPool::SessionPool(UnclaimedNote unclaimed) : unclaimed_(std::move(unclaimed)) {
    diagnostics::SetSink([this](const DiagnosticNote& note) { TakeNote(note); });
}

SessionPool::~SessionPool() {
    StopAll();
    for (auto& [id, s] : sessions_) {
        s.thread->quit();
        s.thread->wait();
    }
    diagnostics::SetSink({}); // every port is closed: no session has more to hear
    std::map<SessionKey, Session> ended;
    {
        std::lock_guard lock(lock_);
        ended.swap(sessions_);
    }
    // Their threads have ended: nothing runs in them any more.
}

bool SessionPool::Start(SessionKey key, const SessionDevice& device, const SessionRequest& request,
                        TrafficObserver observer) {
    if (sessions_.count(key)) return false;
    Session s;
    s.thread = std::make_unique<QThread>();
    s.session = std::make_unique<DeviceSession>(device, request);
    if (observer) s.session->SetTrafficObserver(std::move(observer));
    s.session->moveToThread(s.thread.get());
    connect(
        s.session.get(), &DeviceSession::Finished, this, [this, key] { End(key); }, Qt::QueuedConnection);
    // Started by its thread as it begins: nothing is handed over between the threads but the start.
    connect(
        s.thread.get(), &QThread::started, s.session.get(), [session = s.session.get()] { session->Start(); },
        Qt::DirectConnection);
    QThread* thread = s.thread.get();
    {
        std::lock_guard lock(lock_);
        sessions_.emplace(key, std::move(s));
    }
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
    Session ended;
    {
        std::lock_guard lock(lock_);
        const auto found = sessions_.find(key);
        if (found == sessions_.end()) return;
        ended = std::move(found->second);
        sessions_.erase(found);
    }
    // The session has finished: its thread has nothing left to do but to end.
    ended.thread->quit();
    ended.thread->wait();
    emit Finished(key, ended.session->Report());
}

void SessionPool::TakeNote(const DiagnosticNote& note) {
    {
        std::lock_guard lock(lock_);
        for (const auto& [id, s] : sessions_) {
            if (s.session->Concerns(note)) {
                s.session->AddNote(QString::fromStdString(note.text));
                return;
            }
        }
    }
    if (unclaimed_) unclaimed_(QString::fromStdString(note.text));
}
