/*
 * Turns argv into Qt strings and lets a window program end on a signal: Install catches the
 * signals, the event loop hands the first one to the program's own ending, and ExitCode afterwards
 * tells a signalled end from an ordinary one.
 */
#include "startup/ProgramStart.h"

#include <cstdio>

#include "platform/process/CaughtSignals.h"
#include "platform/process/ProgramName.h"

ProgramArguments ReadProgramArguments(int argc, char** argv) {
    ProgramArguments read;
    for (int i = 0; i < argc; ++i)
        read.arguments.append(QString::fromLocal8Bit(argv[i]));
    read.program = ProgramName(read.arguments.value(0));
    return read;
}

std::unique_ptr<EndRequests> EndRequests::Install(const QString& program, const QString& ending,
                                                  std::function<void()> end) {
    QString error;
    auto caught =
        CaughtSignals::Install(EndRequestSignals(), CaughtSignals::Repeat::DefaultAfterFirst, &error);
    if (!caught) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(error));
        return nullptr;
    }
    std::unique_ptr<EndRequests> requests(new EndRequests(std::move(caught)));
    EndRequests* self = requests.get();
    // The object is also the connection's context, so the raw pointer in the lambda is no longer
    // used once the object is destroyed.
    connect(self->caught_.get(), &CaughtSignals::Caught, self,
            [self, program, ending, end = std::move(end)](const QList<int>& signalNumbers) {
                // A different signal later, say SIGINT after SIGTERM, must not run the ending
                // twice.
                if (self->endedBy_ != 0) return;
                self->endedBy_ = signalNumbers.first();
                std::fprintf(stderr, "%s: %s: %s\n", qPrintable(program),
                             qPrintable(SignalName(self->endedBy_)), qPrintable(ending));
                end();
            });
    return requests;
}

EndRequests::EndRequests(std::unique_ptr<CaughtSignals> caught) : caught_(std::move(caught)) {}

EndRequests::~EndRequests() = default;

// Zero means no signal came; SIGTERM, 15, gives 143.
int EndRequests::ExitCode(int loopResult) const {
    return endedBy_ != 0 ? 128 + endedBy_ : loopResult;
}
