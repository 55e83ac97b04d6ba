/*
 * Opens the record of a command's results and works its closing outcome into the exit status.
 */
#include "cli/Recording.h"

#include "cli/Console.h"

std::unique_ptr<RunRecording> OpenRecording(const CliOptions& options, ExitStatus* status) {
    QString error;
    std::unique_ptr<RunRecording> r = RunRecording::Open(
        options.results, options.station, QStringLiteral("tessaro-update " TESSARO_UPDATE_VERSION),
        [](const QString& message) { console::Notice(message, QStringLiteral("warning")); }, &error);
    if (!r) {
        console::Error(error);
        *status = ExitStatus::Usage;
    }
    return r;
}

ExitStatus FinishRecording(RunRecording& recording, ExitStatus status) {
    // Finish is called whatever the status so far; when it succeeds, that status is returned
    // unchanged.
    return recording.Finish() ? status : Worse(status, ExitStatus::NotRecorded);
}
