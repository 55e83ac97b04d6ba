/*
 * Gives each target a DeviceSession on a QThread of its own and gathers the results; targets_,
 * threads_ and sessions_ share one index. Start and Stop reach the sessions through queued calls,
 * and each Finished signal comes back to the Updater's thread, where finished devices are counted.
 * The destructor ends the threads before it frees the sessions.
 */
#include "cli/Updater.h"

#include <QThread>
#include <cstdio>

Updater::Updater(QList<UpdateTarget> targets, SessionRequest request) : targets_(std::move(targets)) {
    for (const UpdateTarget& t : targets_) {
        auto thread = std::make_unique<QThread>();
        auto session = std::make_unique<DeviceSession>(t.portNo, t.path, request);
        session->moveToThread(thread.get());
        const qsizetype index = static_cast<qsizetype>(sessions_.size());
        // With this as context the lambda runs on the Updater's thread, so finishedCount_ needs no
        // lock. Of three devices, the last to finish raises it to 3, and AllFinished follows its
        // DeviceFinished.
        connect(session.get(), &DeviceSession::Finished, this, [this, th = thread.get(), index] {
            th->quit();
            emit DeviceFinished(index);
            if (++finishedCount_ == sessions_.size()) emit AllFinished();
        });
        threads_.push_back(std::move(thread));
        sessions_.push_back(std::move(session));
    }
}

Updater::~Updater() {
    Stop();
    for (auto& thread : threads_) {
        thread->quit();
        thread->wait();
    }
    // TakeNote walks sessions_, so the sink has to go before they do.
    diagnostics::SetSink({}); // every port is closed: no session has more to hear
    sessions_.clear();        // their threads have ended: nothing runs in them any more
}

void Updater::TakeNote(const DiagnosticNote& note) {
    // The sessions are fixed once made; each keeps its notes under its own lock.
    for (const auto& session : sessions_) {
        if (session->Concerns(note)) {
            session->AddNote(QString::fromStdString(note.text));
            return;
        }
    }
    std::fprintf(stderr, "%s\n", note.text.c_str()); // about no device of this run
}

void Updater::ObserveTraffic(const TrafficObserver& observer) {
    // Each session gets its own copy of the observer, which must hold a function, as it is called
    // without a test.
    for (size_t i = 0; i < sessions_.size(); ++i)
        sessions_[i]->SetTrafficObserver(
            [observer, i](const TrafficLine& line) { observer(static_cast<qsizetype>(i), line); });
}

void Updater::Start() {
    // The serial layer's notes go to the report of the device they concern.
    diagnostics::SetSink([this](const DiagnosticNote& note) { TakeNote(note); });
    // With no sessions no Finished would ever arrive, so AllFinished is emitted within this call;
    // connect to it first.
    if (sessions_.empty()) {
        emit AllFinished();
        return;
    }
    for (size_t i = 0; i < sessions_.size(); ++i) {
        threads_[i]->start();
        QMetaObject::invokeMethod(sessions_[i].get(), &DeviceSession::Start, Qt::QueuedConnection);
    }
}

void Updater::Stop() {
    for (size_t i = 0; i < sessions_.size(); ++i)
        if (threads_[i]->isRunning() && !sessions_[i]->CurrentProgress().done)
            QMetaObject::invokeMethod(sessions_[i].get(), &DeviceSession::Stop, Qt::QueuedConnection);
}

QList<DeviceSession::Progress> Updater::Progress() const {
    QList<DeviceSession::Progress> list;
    for (const auto& s : sessions_)
        list.append(s->CurrentProgress());
    return list;
}

DeviceReport Updater::ReportOf(qsizetype device) const {
    DeviceReport r = sessions_[static_cast<size_t>(device)]->Report();
    // The session was made without the identity, so it comes from the target of the same index.
    r.identity = targets_[device].identity;
    return r;
}

QList<DeviceReport> Updater::Reports() const {
    QList<DeviceReport> list;
    for (qsizetype i = 0; i < static_cast<qsizetype>(sessions_.size()); ++i)
        list.append(ReportOf(i));
    return list;
}
