#pragma once

#include <QSqlDatabase>
#include <QString>

#include "cli/ExitStatus.h"
#include "results/StoreLocation.h"

// The store `history` and `report` read, as --results chooses it: the local file, opened for reading
// only (a station may be writing it), or the fleet's server. `source` names it for messages; false
// with the reason said in full, and `status` set to a usage error for a fleet's setting to fix (an
// outage leaves it). The caller closes `db` and removes `connection`.
bool OpenStoreToRead(const ResultsChoice& choice, const QString& connection, QSqlDatabase& db,
                     QString* source, QString* error, ExitStatus* status);
