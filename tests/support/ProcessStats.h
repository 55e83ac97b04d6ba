#pragma once

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

// What a process holds and uses, for leak and spin checks.

// Entries of a /proc folder, e.g. "/proc/self/fd" (descriptors) or "/proc/self/task" (threads).
inline int CountEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Descriptors of this process open on `path`.
inline int DescriptorsOn(const std::string& path) {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[256];
        const ssize_t len =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (len > 0 && std::string(link, static_cast<size_t>(len)) == path) ++n;
    }
    return n;
}

// Processor time used by the whole process so far.
inline std::chrono::microseconds CpuTime() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Processor time of the whole process (every thread, ended ones included) and of the calling
// thread alone, to the nanosecond: a benchmark takes a peer thread's share out of the process's.
inline std::chrono::nanoseconds ClockTime(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
inline std::chrono::nanoseconds ProcessCpuTime() {
    return ClockTime(CLOCK_PROCESS_CPUTIME_ID);
}
inline std::chrono::nanoseconds ThreadCpuTime() {
    return ClockTime(CLOCK_THREAD_CPUTIME_ID);
}

// A "/proc/self/status" figure in kB, e.g. "VmHWM:" (peak resident) or "VmRSS:"; -1 if absent.
inline long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}
