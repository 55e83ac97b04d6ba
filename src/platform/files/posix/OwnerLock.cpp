#include "platform/files/OwnerLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

struct OwnerLock::Handle {
    int fd = -1;
};

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// Opens the file for locking: O_CLOEXEC, so a program started from this one never inherits the lock
// and keeps it after this process has ended.
int OpenForLock(const std::filesystem::path& path, bool create) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// flock() without waiting: 0 when taken, else the error (EWOULDBLOCK: someone has it).
int LockNow(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

} // namespace

OwnerLock::OwnerLock(std::filesystem::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

OwnerLock::~OwnerLock() {
    if (handle_ && handle_->fd >= 0) ::close(handle_->fd); // the lock goes with the last descriptor
}

std::unique_ptr<OwnerLock> OwnerLock::Take(const std::filesystem::path& path, std::string* error) {
    auto handle = std::make_unique<Handle>();
    handle->fd = OpenForLock(path, true);
    if (handle->fd < 0) {
        *error = "cannot be opened: " + Reason(errno);
        return nullptr;
    }
    if (const int fault = LockNow(handle->fd); fault != 0) {
        *error = fault == EWOULDBLOCK ? std::string("it is held by another process")
                                      : "cannot be locked: " + Reason(fault);
        ::close(handle->fd);
        return nullptr;
    }
    return std::unique_ptr<OwnerLock>(new OwnerLock(path, std::move(handle)));
}

bool OwnerLock::Rename(const std::filesystem::path& to, std::string* error) {
    if (::rename(path_.c_str(), to.c_str()) != 0) {
        *error = "cannot be renamed: " + Reason(errno);
        return false;
    }
    path_ = to;
    return true;
}

OwnerLock::State OwnerLock::Probe(const std::filesystem::path& path, std::string* error) {
    const int fd = OpenForLock(path, false);
    if (fd < 0) {
        if (errno == ENOENT) return State::Free;
        *error = "cannot be opened: " + Reason(errno);
        return State::Unknown;
    }
    const int fault = LockNow(fd);
    ::close(fd); // a lock taken here goes with it
    if (fault == 0) return State::Free;
    if (fault == EWOULDBLOCK) return State::Held;
    *error = "cannot be locked: " + Reason(fault);
    return State::Unknown;
}
