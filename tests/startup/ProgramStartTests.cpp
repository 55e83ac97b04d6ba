// What every program does first: its arguments, its command line's faults, its requests to end.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>

#include "startup/OptionFault.h"
#include "startup/ProgramStart.h"

namespace {

TEST(ProgramArguments, TheProgramIsNamedByItsFileName) {
    char program[] = "/usr/bin/tessaro-update";
    char command[] = "dir";
    char* argv[] = {program, command, nullptr};
    const ProgramArguments read = ReadProgramArguments(2, argv);
    EXPECT_EQ(read.arguments, (QStringList{"/usr/bin/tessaro-update", "dir"}));
    EXPECT_EQ(read.program, "tessaro-update");
}

// Runs the event loop until `done` holds or a second has passed.
template <typename Done> void RunUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The first request to end ends the program once, and its exit status names the signal; a later one
// of another signal changes nothing.
TEST(EndRequests, TheFirstRequestEndsTheProgramOnceAndNamesItsSignal) {
    int ended = 0;
    const auto requests = EndRequests::Install("test", "ending", [&ended] { ++ended; });
    ASSERT_TRUE(requests);
    EXPECT_EQ(requests->ExitCode(3), 3);
    ::raise(SIGTERM);
    RunUntil([&] { return ended > 0; });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(requests->ExitCode(0), 128 + SIGTERM);
    ::raise(SIGINT);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(requests->ExitCode(0), 128 + SIGTERM);
}

TEST(OptionFault, TheFirstWrongArgumentIsNamedEscaped) {
    const QStringList arguments = {"program", "--x\n", "--match"};
    EXPECT_EQ(ArgumentFaultText({ArgumentFault::Unknown, 1}, arguments, FaultHint::None),
              "unknown option \"--x\\n\"");
    EXPECT_EQ(ArgumentFaultText({ArgumentFault::Unknown, 1}, arguments, FaultHint::SeeHelp),
              "unknown option \"--x\\n\" (see --help)");
    EXPECT_EQ(ArgumentFaultText({ArgumentFault::MissingValue, 2}, arguments, FaultHint::SeeHelp),
              "option --match needs a value");
    EXPECT_EQ(ArgumentFaultText({}, arguments, FaultHint::SeeHelp), "");
}

} // namespace
