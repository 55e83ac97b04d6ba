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
    for (auto& [id, s] : sessions_)
        s.notes->Redirect({});
    unclaimedNotes_->Redirect({});
    sessions_.clear();
}

int SessionPool::Start(const SessionDevice& device, const SessionRequest& request, TrafficObserver observer) {
    const int id = ++lastId_;
    Session s;
    s.identity = device.identity;
    s.thread = std::make_unique<QThread>();
    SessionRequest withIdentity = request;
    if (request.beforeUpdate) // the report says what the system knows of the device, as at its end
        withIdentity.beforeUpdate = [inner = request.beforeUpdate,
                                     identity = device.identity](DeviceReport soFar) {
            soFar.identity = identity;
            return inner(soFar);
        };
    s.session = std::make_unique<DeviceSession>(device.portNo, device.path, withIdentity);
    if (observer) s.session->SetTrafficObserver(std::move(observer));
    s.notes = diagnostics::MakeSink([session = s.session.get()](const DiagnosticNote& note) {
        session->AddNote(QString::fromStdString(note.text));
    });
    s.session->SetNoteSink(s.notes);
    s.session->moveToThread(s.thread.get());
    connect(
        s.session.get(), &DeviceSession::Finished, this, [this, id] { End(id); }, Qt::QueuedConnection);
    // Started by its thread as it begins: nothing is handed over between the threads but the start.
    connect(
        s.thread.get(), &QThread::started, s.session.get(), [session = s.session.get()] { session->Start(); },
        Qt::DirectConnection);
    QThread* thread = s.thread.get();
    sessions_.emplace(id, std::move(s));
    thread->start();
    return id;
}

void SessionPool::Stop(int id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    // By name: the call is queued inside Qt, with nothing of this program's made for the other thread.
    QMetaObject::invokeMethod(found->second.session.get(), "Stop", Qt::QueuedConnection);
}

void SessionPool::StopAll() {
    for (const auto& [id, s] : sessions_)
        if (s.thread->isRunning()) Stop(id);
}

std::optional<DeviceSession::Progress> SessionPool::ProgressOf(int id) const {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    return found->second.session->CurrentProgress();
}

int SessionPool::Running() const {
    return static_cast<int>(sessions_.size());
}

void SessionPool::End(int id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    Session ended = std::move(found->second);
    sessions_.erase(found);
    // The session has finished: its thread has nothing left to do but to end.
    ended.thread->quit();
    ended.thread->wait();
    // Its report is taken now; a later note has no session to go to.
    ended.notes->Redirect(
        [unclaimed = unclaimedNotes_](const DiagnosticNote& note) { unclaimed->Report(note); });
    DeviceReport report = ended.session->Report();
    report.identity = ended.identity;
    emit Finished(id, report);
}
