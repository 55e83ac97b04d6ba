#include "platform/files/OwnerLock.h"

#include <windows.h>

struct OwnerLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

std::string Reason(DWORD error) {
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = n > 0 && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// Shared for reading, writing and deleting: others may look at the file, and rename or remove it,
// while it is held; the lock is on its first byte, not on the opening. Not inherited by programs
// started from this one.
HANDLE OpenForLock(const std::filesystem::path& path, DWORD disposition) {
    return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// LockFileEx() without waiting: ERROR_SUCCESS when taken, else the error (ERROR_LOCK_VIOLATION:
// someone has it).
DWORD LockNow(HANDLE file) {
    OVERLAPPED at{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return ERROR_SUCCESS;
    return ::GetLastError();
}

bool HeldByAnother(DWORD error) {
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
}

} // namespace

OwnerLock::OwnerLock(std::filesystem::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

OwnerLock::~OwnerLock() {
    if (handle_ && handle_->file != INVALID_HANDLE_VALUE) ::CloseHandle(handle_->file); // and its lock
}

std::unique_ptr<OwnerLock> OwnerLock::Take(const std::filesystem::path& path, std::string* error) {
    auto handle = std::make_unique<Handle>();
    handle->file = OpenForLock(path, OPEN_ALWAYS);
    if (handle->file == INVALID_HANDLE_VALUE) {
        *error = "cannot be opened: " + Reason(::GetLastError());
        return nullptr;
    }
    if (const DWORD fault = LockNow(handle->file); fault != ERROR_SUCCESS) {
        *error = HeldByAnother(fault) ? std::string("it is held by another process")
                                      : "cannot be locked: " + Reason(fault);
        ::CloseHandle(handle->file);
        return nullptr;
    }
    return std::unique_ptr<OwnerLock>(new OwnerLock(path, std::move(handle)));
}

bool OwnerLock::Rename(const std::filesystem::path& to, std::string* error) {
    if (!::MoveFileExW(path_.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = "cannot be renamed: " + Reason(::GetLastError());
        return false;
    }
    path_ = to;
    return true;
}

OwnerLock::State OwnerLock::Probe(const std::filesystem::path& path, std::string* error) {
    const HANDLE file = OpenForLock(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD fault = ::GetLastError();
        if (fault == ERROR_FILE_NOT_FOUND || fault == ERROR_PATH_NOT_FOUND) return State::Free;
        *error = "cannot be opened: " + Reason(fault);
        return State::Unknown;
    }
    const DWORD fault = LockNow(file);
    ::CloseHandle(file); // a lock taken here goes with it
    if (fault == ERROR_SUCCESS) return State::Free;
    if (HeldByAnother(fault)) return State::Held;
    *error = "cannot be locked: " + Reason(fault);
    return State::Unknown;
}
