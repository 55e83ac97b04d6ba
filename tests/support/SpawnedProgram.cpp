/*
 * Starts one program with its output going to a log file, polls until it ends or the time is up,
 * then reads the file back for the caller. A false result covers a failed start, a timeout, a
 * signal and a nonzero exit status, and `output` tells them apart only as far as its text does.
 */
#include "SpawnedProgram.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <unistd.h>

extern char** environ;

bool RunSpawned(const QStringList& command, const QString& logFile, QString* output) {
    std::vector<std::string> args;
    for (const QString& a : command)
        args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawnp finds the end of the list by this null. The pointers lead into the strings of
    // `args`, which must stay unchanged until the spawn.
    argv.push_back(nullptr);
    const std::string log = logFile.toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
    // File actions run in the order added, so errors follow the output into the log just opened.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    const QString program = command.value(0);
    if (spawned != 0) {
        if (output) *output = program + QStringLiteral(" cannot be started");
        return false;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The blocking wait after the kill reaps the child, so no zombie stays behind.
    if (done != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (output) *output = program + QStringLiteral(" did not end");
        return false;
    }
    QFile out(logFile);
    if (output) *output = out.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(out.readAll()) : QString();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
