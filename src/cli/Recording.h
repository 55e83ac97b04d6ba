#pragma once

#include <QString>

#include <memory>

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "results/FleetLink.h"
#include "results/ResultLog.h"

// Where a run's results are recorded, as --results chooses, and what the command line says of it: a
// store that cannot be had is said at the start (each line then carries a note), attempts an earlier
// run left cut off are named, the fleet's server coming and going is said, and at the end what could
// not be recorded decides the exit status. On the main thread, but the log may be written from any.
class Recording {
public:
    // None, with the status set, for a wrong --results (a usage error).
    static std::unique_ptr<Recording> Open(const CliOptions& options, ExitStatus* status);
    ~Recording();

    ResultLog& Log() { return *log_; }
    QString Host() const { return host_; }
    static QString ProgramVersion();

    // Sends what is left to the fleet's server (a while), says what stays in the spool, and gives the
    // status the run ends with: NotRecorded when a result could not be written.
    ExitStatus Finish(ExitStatus status);

private:
    Recording() = default;

    QString host_;
    std::unique_ptr<ResultLog> log_;
    std::unique_ptr<FleetLink> fleet_;
    QString fleetDescription_;
};
