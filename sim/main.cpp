// tessaro-sim: the simulated Tessaro device as a program (options: sim/SimCommandLine.h).

#include "sim/SimCommandLine.h"
#include "sim/TessaroSim.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "tessaro-sim";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    sim::CommandLine cmd = sim::ParseCommandLine(args);
    if (!cmd.error.empty()) {
        std::fprintf(stderr, "tessaro-sim: %s (try --help)\n", cmd.error.c_str());
        return 2;
    }
    if (cmd.help) {
        std::fputs(sim::UsageText("tessaro-sim").c_str(), stdout);
        return 0;
    }
    if (cmd.version) {
        std::printf("tessaro-sim %s\n", TESSARO_SIM_VERSION);
        return 0;
    }

    // The signals are taken by sigwait() below; block them before the service thread exists so
    // that it inherits the mask. SIGUSR1 reports a hang-up from the service thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const pid_t self = getpid();
    cmd.options.transcriptLimit = 4096; // the file keeps the whole transcript
    cmd.options.onHangUp = [self] { kill(self, SIGUSR1); };

    sim::TessaroSim device(std::move(cmd.options));
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "tessaro-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", device.SlavePath().c_str());
    std::fflush(stdout);
    if (!device.LinkPath().empty())
        std::fprintf(stderr, "tessaro-sim: %s -> %s\n", device.LinkPath().c_str(),
                     device.SlavePath().c_str());

    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGUSR1) std::fprintf(stderr, "tessaro-sim: hung up\n");
    device.Stop();
    return 0;
}
