#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CaughtSignals;

// A program's command line as it started: the arguments in the system's encoding, the program's
// path first, and the program's own file name, with which each of its messages begins.
struct ProgramArguments {
    QStringList arguments;
    QString program;
};
ProgramArguments ReadProgramArguments(int argc, char** argv);

// A window program's requests to end (SIGTERM, SIGINT, SIGHUP), handed to its event loop. The first
// one says "<program>: SIGTERM: <ending>" on standard error and calls `end`, which ends the program as
// its windows' close buttons end it; a second of the same signal ends the program at once.
class EndRequests : public QObject {
    Q_OBJECT

public:
    // Null, with the reason said on standard error, when the signals cannot be caught.
    static std::unique_ptr<EndRequests> Install(const QString& program, const QString& ending,
                                                std::function<void()> end);
    ~EndRequests() override;

    // 128 + the signal once a request to end came (as a shell reports a program a signal ended),
    // else the event loop's own result.
    int ExitCode(int loopResult) const;

private:
    explicit EndRequests(std::unique_ptr<CaughtSignals> caught);

    std::unique_ptr<CaughtSignals> caught_;
    int endedBy_ = 0;
};
