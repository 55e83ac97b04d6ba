#pragma once

#include <filesystem>
#include <memory>
#include <string>

// An exclusive lock on a file of its own, held by this process for as long as the object lives. The
// operating system drops it when the process ends, however it ends (killed, crashed), and a process
// that has ended holds none, also while it is a zombie that nobody has reaped. So a lock that is held
// says that its holder runs; a process id says nothing of the kind once that process may be gone
// (the id is taken again by another process, after a restart or in another container).
//
// POSIX: flock() on the file; Windows: LockFileEx() on it. Both conflict between two openings of the
// file in one process too, so a process sees its own lock as held.
class OwnerLock {
public:
    // Takes the lock on `path`, making the file when it is missing. None when another holder has it or
    // the file cannot be had; `error` then says which, in words.
    static std::unique_ptr<OwnerLock> Take(const std::filesystem::path& path, std::string* error);
    ~OwnerLock(); // releases the lock and closes the file
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Gives the locked file another name, the lock kept (a file made under a name nobody looks at
    // is shown under its own once it is locked, so that no one finds it unlocked). False with `error`.
    bool Rename(const std::filesystem::path& to, std::string* error);

    // Whether some holder has the lock on `path` now: Held, Free (nobody has it, or there is no such
    // file), or Unknown when the file cannot be asked (`error` says why).
    enum class State { Held, Free, Unknown };
    static State Probe(const std::filesystem::path& path, std::string* error);

private:
    struct Handle;
    OwnerLock(std::filesystem::path path, std::unique_ptr<Handle> handle);

    std::filesystem::path path_;
    std::unique_ptr<Handle> handle_;
};
