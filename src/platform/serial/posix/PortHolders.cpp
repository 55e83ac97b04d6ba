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

// The number of the pseudo-terminal whose slave is `path` ("/dev/pts/7" -> 7); -1 for any other path.
int PtyIndex(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash < 4 || path.compare(slash - 4, 5, "/pts/") != 0) return -1;
    const std::string number = path.substr(slash + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(number.c_str());
}

// Whether the descriptor `fd` of process `pid` is the master side of pseudo-terminal `index`: a
// descriptor of the multiplexer whose kernel information names that terminal.
bool IsMasterOf(const std::string& pid, const std::string& fd, const std::string& target, int index) {
    if (index < 0 || (target != "/dev/ptmx" && !target.ends_with("/pts/ptmx"))) return false;
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("tty-index:")) return std::atoi(line.c_str() + 10) == index;
    return false;
}

// Whether process `pid` holds `target` open as one that may read from it. The device side of a
// pseudo-terminal (a simulated device, a bridge to a network port) holds its master, and may keep
// a descriptor of the slave so that the terminal stays up between users: it is the far end, not
// another reader.
bool HoldsOpen(const std::string& pid, const std::string& target) {
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    if (!dir) return false; // another user's process, or gone meanwhile
    const int index = PtyIndex(target);
    bool holdsSlave = false;
    bool holdsMaster = false;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = LinkTarget(fdDir + "/" + e->d_name);
        if (link == target)
            holdsSlave = true;
        else if (IsMasterOf(pid, e->d_name, link, index))
            holdsMaster = true;
    }
    ::closedir(dir);
    return holdsSlave && !holdsMaster;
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
