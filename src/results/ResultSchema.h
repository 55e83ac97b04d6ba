#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

// The schema of the results, versioned: a table `schema_version` holds the version a store is at,
// and opening a store brings it forward step by step, each step in the transaction that also records
// the new version. A store made by a newer program is left alone (an error says so).
//
//   1  the table `results`: one row per attempt (see docs/results.md)
//   2  the operator's label and the attempt number
//   3  the local store: the lock that names the program holding a row open
//   4  the station's name and the program run that wrote a row (a station's line is named by station,
//      run and line number, across restarts and stations), an attempt tried again after it, and a
//      row of a simulated device (never forwarded)
enum class SqlDialect { Sqlite, Postgres };

inline constexpr int kResultsSchemaVersion = 4;

// The statements of the step from `version - 1` to `version`.
QStringList SchemaStep(SqlDialect dialect, int version);
// Brings the store forward to `target`; false with the reason when it cannot, and in `cause` the
// statement's error when one failed.
bool MigrateResults(QSqlDatabase& db, SqlDialect dialect, QString* error, int target = kResultsSchemaVersion,
                    QSqlError* cause = nullptr);
// The version the store is at (0: none yet); -1 with the reason when it cannot be read.
int SchemaVersion(QSqlDatabase& db, QString* error, QSqlError* cause = nullptr);

// The columns of a row, in the order every statement writes and reads them.
const QStringList& ResultColumns();

class QSqlQuery;
struct ResultRecord;

// "INSERT INTO results (columns) VALUES (...) ON CONFLICT (uid) DO UPDATE ...": a row written again
// under its uid replaces itself, never makes a second one. `extraSet` adds to the update's SET list;
// `extraColumns` are more columns, bound after the record's in that order.
QString UpsertStatement(const QString& extraSet = {}, const QStringList& extraColumns = {});
// Binds a record's values in the order of ResultColumns().
void BindRecord(QSqlQuery& query, const ResultRecord& record);
// The record of a row selected with the columns of ResultColumns(), from `first` on.
ResultRecord RecordOfRow(const QSqlQuery& query, int first = 0);
// Why a statement failed, in words an operator understands.
QString SqlFault(const QSqlError& error);
// Whether the error says the file is no database or a damaged one.
bool IsDamaged(const QSqlError& error);
