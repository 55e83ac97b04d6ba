// The owner's lock on real files: held while its holder lives, by this process or another, and free
// as soon as the holder has ended, also while it is a zombie nobody has reaped.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/files/OwnerLock.h"

namespace {

namespace fs = std::filesystem;
using State = OwnerLock::State;

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "owner-lock-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

State Probe(const fs::path& path) {
    std::string error;
    const State state = OwnerLock::Probe(path, &error);
    EXPECT_EQ(error, "");
    return state;
}

char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

TEST(OwnerLock, HeldWhileItsHolderHasItAndFreeOnceReleased) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const fs::path path = folder.path / "a.lock";
    EXPECT_EQ(Probe(path), State::Free) << "no file: nobody holds it";
    std::string error;
    auto lock = OwnerLock::Take(path, &error);
    ASSERT_TRUE(lock) << error;
    EXPECT_EQ(Probe(path), State::Held);
    // A second taking, in this very process, finds it held too.
    EXPECT_FALSE(OwnerLock::Take(path, &error));
    EXPECT_EQ(error, "it is held by another process");
    // Renamed, it is held under its new name.
    const fs::path shown = folder.path / "b.lock";
    ASSERT_TRUE(lock->Rename(shown, &error)) << error;
    EXPECT_EQ(lock->Path(), shown);
    EXPECT_EQ(Probe(shown), State::Held);
    EXPECT_EQ(Probe(path), State::Free);
    lock.reset();
    EXPECT_EQ(Probe(shown), State::Free) << "the file is left, unlocked";
    EXPECT_TRUE(fs::exists(shown));
    EXPECT_TRUE(OwnerLock::Take(shown, &error)) << error;
}

// A process that took the lock and then ended: free at once, while it is still a zombie.
TEST(OwnerLock, AnEndedHolderHoldsNothingEvenAsAZombie) {
    Folder folder;
    const fs::path path = folder.path / "child.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto lock = OwnerLock::Take(path, &error);
        const char said = lock ? 'y' : 'n';
        (void)!::write(ready[1], &said, 1);
        ::pause(); // until killed, as a station is
        ::_exit(0);
    }
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(said, 'y');
    EXPECT_EQ(Probe(path), State::Held);
    ::kill(child, SIGKILL);
    for (int i = 0; i < 500 && ProcessState(child) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ProcessState(child), 'Z') << "not reaped: still in the process table";
    EXPECT_EQ(Probe(path), State::Free);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST(OwnerLock, AFileThatCannotBeHadSaysWhy) {
    Folder folder;
    std::string error;
    EXPECT_FALSE(OwnerLock::Take(folder.path / "missing-folder" / "x.lock", &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    if (::geteuid() != 0) {
        const fs::path closed = folder.path / "closed";
        fs::create_directory(closed);
        { std::ofstream(closed / "x.lock").put('x'); }
        fs::permissions(closed / "x.lock", fs::perms::none);
        error.clear();
        EXPECT_EQ(OwnerLock::Probe(closed / "x.lock", &error), State::Unknown);
        EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    }
}

} // namespace
