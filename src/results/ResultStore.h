#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "results/ResultRecord.h"
#include "results/SqlWorker.h"

class QSqlDatabase;
class OwnerLock;

// The local store: an SQLite file through Qt SQL. Every call may come from any thread and returns
// when what it wrote is committed (synchronous, on a disk that honours it: a power loss keeps it).
// It is also the fleet's spool: rows not yet forwarded are kept in order and marked once the server
// has them.
class ResultStore {
public:
    // What opening found.
    struct Opening {
        QString keptAside;          // a damaged file was moved to this name and a new store begun
        QList<ResultRecord> cutOff; // attempts left open by a program that ended (now "cut-off")
    };

    // Opens the store at `path`, making its folder and the file when missing and bringing its schema
    // forward. None, with the reason in words an operator understands, when it cannot be had.
    static std::unique_ptr<ResultStore> Open(const QString& path, QString* error, Opening* opening = nullptr);
    ~ResultStore();

    const QString& Path() const { return path_; }

    // An attempt begins its update: its row is written open (no result), before the command goes out.
    bool Begin(const ResultRecord& record, QString* error);
    // The attempt's outcome: its row (opened or not) written whole.
    bool Write(const ResultRecord& record, QString* error);

    // The last attempt at `identity` that decides whether it is run again: the newest row of an update
    // (accepted, not-back, cut-off, or a failure; not a line that sent nothing: listed, already-updated,
    // held, not-recorded); none when there is none. A row of it left open by a
    // program that has ended since this store was opened is cut off first.
    std::optional<ResultRecord> LastDecisive(const QString& identity, QString* error);

    // The spool: finished rows the fleet's server does not have yet, oldest first, at most `limit`. A
    // simulated device's rows are never among them.
    QList<ResultRecord> Unforwarded(int limit, QString* error);
    bool MarkForwarded(const QStringList& uids, QString* error);
    int UnforwardedCount(QString* error);

    // Runs `read` with the store's connection, on its thread (the history query).
    void Read(const std::function<void(QSqlDatabase& db)>& read);

private:
    ResultStore(QString path, QString connection);
    bool OpenOnWorker(QString* error, Opening* opening);
    QSqlDatabase Db() const;

    const QString path_;
    const QString connection_;
    std::unique_ptr<SqlWorker> worker_;
    // Held while the store is open: whether this program still runs is asked of its lock, whose name
    // its open rows carry.
    std::unique_ptr<OwnerLock> ownerLock_;
    QString owner_;
};
