/*
 * Passes records to the store and answers with an empty string or a note saying why nothing was
 * recorded. Without a store, Begin and Write return the fault given at construction, or nothing
 * when recording is off. Errors from the store go through Fault, which keeps the latest note under
 * faultLock_.
 */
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
    QString error;
    if (!store_->Begin(record, &error)) return Fault(error);
    return {};
}

QString ResultLog::Write(const ResultRecord& record) {
    if (!store_) return fault_.isEmpty() ? QString() : QStringLiteral("not recorded: ") + fault_;
    QString error;
    if (!store_->Write(record, &error)) return Fault(error);
    if (written_) written_();
    return {};
}
