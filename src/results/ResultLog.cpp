#include "results/ResultLog.h"

ResultLog::ResultLog(std::unique_ptr<ResultStore> store) : store_(std::move(store)) {}

ResultLog::ResultLog(QString fault)
    : fault_(std::move(fault)), failed_(true), lastFault_(QStringLiteral("not recorded: ") + fault_) {}

QString ResultLog::Fault(const QString& error) {
    const QString note = QStringLiteral("not recorded: the results store %1: %2").arg(store_->Path(), error);
    {
        std::lock_guard lock(faultLock_);
        lastFault_ = note;
    }
    // exchange returns the old value, so when several threads fail at once a single one makes the
    // call, outside the lock.
    if (!failed_.exchange(true) && firstFault_) firstFault_(note);
    return note;
}

QString ResultLog::LastFault() const {
    std::lock_guard lock(faultLock_);
    return lastFault_;
}

QString ResultLog::Begin(const ResultRecord& record) {
    if (!store_) return fault_.isEmpty() ? QString() : QStringLiteral("not recorded: ") + fault_;
    std::lock_guard lock(writeLock_);
    QString error;
    // An attempt is opened only on a store that has taken everything before it.
    if (!WriteKeptLocked(true)) return Fault(QStringLiteral("earlier results still wait to be written"));
    if (!store_->Begin(record, &error)) return Fault(error);
    return {};
}

QString ResultLog::Write(const ResultRecord& record) {
    if (!store_) return fault_.isEmpty() ? QString() : QStringLiteral("not recorded: ") + fault_;
    std::lock_guard lock(writeLock_);
    QString error;
    // What waits goes first: a row written again is completed, never doubled (its uid names it).
    if (!WriteKeptLocked(true) || !store_->Write(record, &error)) {
        if (kept_.size() >= kMostKept) kept_.pop_front();
        kept_.push_back(record);
        if (error.isEmpty()) error = QStringLiteral("earlier results still wait to be written");
        return Fault(error + QStringLiteral(" (kept, and written when the store takes it)"));
    }
    if (written_) written_();
    return {};
}

bool ResultLog::WriteKeptLocked(bool tellWritten) {
    while (!kept_.empty()) {
        QString error;
        if (!store_->Write(kept_.front(), &error)) return false;
        kept_.pop_front();
        if (tellWritten && written_) written_();
    }
    return true;
}

bool ResultLog::WriteKept() {
    if (!store_) return true;
    std::lock_guard lock(writeLock_);
    return WriteKeptLocked(true);
}

int ResultLog::Kept() const {
    std::lock_guard lock(writeLock_);
    return static_cast<int>(kept_.size());
}

ResultLog::~ResultLog() {
    if (!store_) return;
    std::lock_guard lock(writeLock_);
    // A last try, told to no one: what is told of writes may be gone by now (the fleet's link is
    // forwarded these at its next start). What the store still cannot take was said on its line.
    WriteKeptLocked(false);
}
