#include "platform/serial/posix/PortHolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace serial {

namespace {

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string LinkTarget(const std::string& link) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool HoldsOpen(const std::string& pid, const std::string& target) {
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    if (!dir) return false; // another user's process, or gone meanwhile
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (LinkTarget(fdDir + "/" + e->d_name) == target) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

std::vector<std::string> OtherHolders(const std::string& path) {
    std::vector<std::string> holders;
    const std::string target = Canonical(path);
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return holders;
    while (const dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        if (!HoldsOpen(pid, target)) continue;
        std::string name;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, name);
        holders.push_back((name.empty() ? std::string("?") : name) + " (pid " + pid + ")");
    }
    ::closedir(proc);
    return holders;
}

std::string JoinHolders(const std::vector<std::string>& holders) {
    std::string text;
    for (const auto& h : holders)
        text += (text.empty() ? "" : ", ") + h;
    return text;
}

std::string DescribeOpenFailure(const std::string& path, int err, const std::vector<std::string>& holders) {
    std::string reason;
    switch (err) {
    case EACCES:
    case EPERM:
        reason = "Permission denied: add your user to the dialout group and log in again";
        break;
    case EBUSY:
    case EWOULDBLOCK:
        reason = "in use by another program";
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        reason = "no such device";
        break;
    case ENOTTY:
        reason = "not a serial port";
        break;
    default:
        reason = std::strerror(err);
        break;
    }
    if (!holders.empty()) reason += " (open in " + JoinHolders(holders) + ")";
    return path + ": " + reason;
}

} // namespace serial
