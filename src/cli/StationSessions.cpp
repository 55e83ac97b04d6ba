#include "cli/StationSessions.h"

#include <QThread>
#include <QTimer>

#include "cli/PortBinding.h"
#include "platform/ports/PortNumbers.h"

StationSessions::StationSessions(PortBinding& ports, SessionRequest request, Finished finished)
    : ports_(ports), request_(std::move(request)), finished_(std::move(finished)) {}

StationSessions::~StationSessions() {
    for (auto& [id, r] : running_)
        if (r.thread->isRunning())
            QMetaObject::invokeMethod(r.session.get(), &DeviceSession::Stop, Qt::QueuedConnection);
    for (auto& [id, r] : running_) {
        r.thread->quit();
        r.thread->wait();
    }
    running_.clear(); // their threads have ended: nothing runs in them any more
}

void StationSessions::Start(const StationJob& job) {
    // The COM number is only what the port is shown with; a port past the last number has none.
    std::optional<int> number = ports_.NumberOf(job.facts.path);
    if (!number) {
        number = ports_.FreeNumber();
        if (number) ports_.Add(*number, job.facts.path);
    }
    SessionRequest request = request_;
    if (job.kind == StationJob::ReadVersion) request = SessionRequest{}; // a directory run: VR, then SD DIR

    Running r;
    r.thread = std::make_unique<QThread>();
    r.session = std::make_unique<DeviceSession>(number.value_or(0), job.facts.path, request);
    r.session->moveToThread(r.thread.get());
    connect(
        r.session.get(), &DeviceSession::Finished, this, [this, id = job.id] { End(id); },
        Qt::QueuedConnection);
    // Started by its thread as it begins: nothing is handed over between the threads but the start.
    connect(
        r.thread.get(), &QThread::started, r.session.get(), [session = r.session.get()] { session->Start(); },
        Qt::DirectConnection);
    r.thread->start();
    running_.emplace(job.id, std::move(r));
}

void StationSessions::Stop(int id) {
    const auto found = running_.find(id);
    if (found == running_.end()) return;
    // By name: the call is queued inside Qt, with nothing of this program's made for the other thread.
    QMetaObject::invokeMethod(found->second.session.get(), "Stop", Qt::QueuedConnection);
}

QString StationSessions::Step(int id) const {
    const auto found = running_.find(id);
    return found == running_.end() ? QString() : found->second.session->CurrentProgress().step;
}

void StationSessions::End(int id) {
    const auto found = running_.find(id);
    if (found == running_.end()) return;
    // The session has finished: its thread has nothing left to do but to end.
    found->second.thread->quit();
    found->second.thread->wait();
    const DeviceReport report = found->second.session->Report();
    running_.erase(found);
    finished_(id, report);
}
