#pragma once

#include <QString>

// Who writes a program run's records: the machine, the station it is (several may share a machine),
// the run itself and the program's version. Every row the run writes carries it.
struct RecordOrigin {
    QString host;
    QString station;
    QString runId; // new for every run of a program: a station's line is station + run + line number
    QString programVersion;
};

// The longest station name: a fleet's server gives each station a login role of that name, and
// PostgreSQL's names are at most 63 bytes.
inline constexpr int kMostStationNameBytes = 63;

// What is wrong with a station name given by its operator (--station); empty when nothing is.
QString StationNameFault(const QString& name);
// The station's name: the one given, else the machine's host name.
QString StationNameOr(const QString& given);
// A new run's id (a UUID).
QString NewRunId();
// The origin of a run that begins now, as `station` (given or empty) names it.
RecordOrigin NewRecordOrigin(const QString& station, const QString& programVersion);
