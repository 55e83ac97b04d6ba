/*
 * Builds a complete result record from a serial, a result and a start time, and opens an extra
 * SQLite connection for running SQL directly on a store's file. A test writes records through its
 * store, then asks this connection for single values or hands its handle to the report functions.
 * The connection sits in Qt's registry under a name of its own, so handles taken from it must be
 * gone before the object that owns the name is destroyed.
 */
#pragma once

// Records to write, and a raw look into a store's file (a connection of the test's own, on its thread).

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>

#include "results/ResultRecord.h"

inline ResultRecord SampleRecord(const QString& serial, const QString& result, const QDateTime& started,
                                 const QString& command = QStringLiteral("station")) {
    ResultRecord r;
    r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.command = command;
    r.started = started;
    r.ended = started.addSecs(7);
    r.host = QStringLiteral("line-3");
    r.station = QStringLiteral("line-3");
    r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.stationSeq = 4;
    r.identity = QStringLiteral("serial:0403:6001:") + serial;
    r.identityRule = QStringLiteral("serial number");
    r.usbSerial = serial;
    r.vidPid = QStringLiteral("0403:6001");
    r.usbPort = QStringLiteral("1-1.2");
    r.path = QStringLiteral("/dev/ttyUSB0");
    r.portNo = 3;
    r.file = QStringLiteral("1808D   .KRV");
    r.versionBefore = QStringLiteral("2.10");
    r.versionAfter = QStringLiteral("2.11");
    r.result = result;
    r.verify = QStringLiteral("back");
    r.message = QStringLiteral("answered again with version \"2.11\"");
    r.notes = QStringList{QStringLiteral("opened after 120 ms"),
                          QStringLiteral("note, with \"quotes\"\nand a line")};
    r.label = QStringLiteral("SN-77 Ω");
    r.attempt = 2;
    r.programVersion = QStringLiteral("tessaro-update 0.1");
    return r;
}

// A connection of the test's own to a store's file, closed and removed with it.
class RawDb {
public:
    explicit RawDb(const QString& path, const QString& options = {}) : name_(NextName()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        // Connect options take effect only when they are set before open().
        if (!options.isEmpty()) db.setConnectOptions(options);
        db.open();
    }
    ~RawDb() {
        {
            // This handle has to end with its block: Qt warns that a connection is still in use
            // when it is removed while a copy exists.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }
    bool Exec(const QString& sql) const {
        QSqlQuery q(Db());
        return q.exec(sql);
    }
    QVariant Value(const QString& sql) const {
        QSqlQuery q(Db());
        // A failed query and a result without rows both give an invalid QVariant, which toInt()
        // reads as 0.
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }

private:
    static QString NextName() {
        // Adding a connection under a name already taken would replace the earlier one.
        static std::atomic<int> n{0};
        return QStringLiteral("raw-%1").arg(++n);
    }
    QString name_;
};
