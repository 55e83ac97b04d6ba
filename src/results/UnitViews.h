#pragma once

#include <QString>
#include <QStringList>

// The store's views of units and their yield, the one definition that `report` and any dashboard
// read (see docs/results.md):
//
//   unit_attempts  one row per attempt that decides a unit's yield (its update command went out, or
//                  it failed trying), with the unit it was made on and its place among that unit's
//                  attempts (`unit_attempt`, from 1), `passed` (0 or 1) and, for a failure, its
//                  `reason`
//   unit_outcomes  one row per unit: its first and last decisive attempt, how many, their results,
//                  and `outcome`: first-pass, retry-pass or never-passed (with `first_pass` and
//                  `final_pass` as 0 or 1, for sums)
//
// A unit is the label where one was scanned, else the USB serial number; a row with neither is a unit
// of its own. Only an accepted update passes, and with a verification only one that came back.

// The unit a row is made on, as an SQL expression over the results' columns ("label:...",
// "serial:..." or "row:<uid>").
QString UnitKeySql();
// "command <> 'dir' AND simulated = 0 AND result IN ('accepted','refused',...)": the rows that decide
// a unit's yield, made from the table of result meanings (a simulated device's row is a trial's).
QString DecisiveYieldSql();
// The expression that is 1 for a decisive attempt that passed, else 0.
QString PassedSql();

// Why a decisive attempt failed: its result ("accepted/not-checked" for an accepted update whose
// verification did not pass); empty for a pass.
QString ReasonSql();

// The views' SELECTs. `restriction` ("AND ...", over the results' columns) narrows the rows a report
// reads to those of the units it may show: it must keep every decisive row of such a unit.
QString UnitAttemptsSelect();
QString UnitOutcomesSelect(const QString& restriction = {});

// The statements that make the views and the index they read by (the schema step that brings them; a later
// change to their definition is a schema step of its own that drops and makes them again).
QStringList UnitViewStatements();
