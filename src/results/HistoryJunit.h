#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "results/ResultRecord.h"

// `history --junit`: the records as JUnit XML, which CI servers and test-report tools read. One
// <testsuite> per station (its host) and update file; one <testcase> per attempt, named by the unit
// (its label, else its USB serial number, else its USB port, else its path), with a <failure> for an
// attempt that failed (its reason as the message, the result as the type) and <skipped> for one that
// decided nothing; its times, station, record and result as <properties>. Every text from a record is
// data: escaped as XML, and a character XML cannot hold is written as a \xNN escape.
QByteArray RecordsJunit(const QList<ResultRecord>& records);

// How an attempt counts in JUnit.
enum class JunitOutcome { Passed, Failed, Skipped };
// The one place that decides it from a record: an update accepted (and back, where verified) passes;
// a result that sent nothing, was stopped or is not known (already-updated, held, listed, interrupted,
// cut-off, an open row, a directory run, a name from a newer program) decided nothing; the rest
// failed. An accepted update whose verification was not done (not-checked) decided nothing.
JunitOutcome JunitOutcomeOf(const ResultRecord& record);

// The name of an attempt's test case: the unit it was made on.
QString JunitUnitName(const ResultRecord& record);
