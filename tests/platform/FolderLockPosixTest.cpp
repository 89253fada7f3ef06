// The folder lock between processes on POSIX: a lock another process holds is seen as held and
// is free once that process is gone, however it ended; a started program does not inherit it;
// permission bits decide whether there is a lock file at all.
#include "platform/FolderLock.h"

#include "platform/FolderLockPrint.h"
#include "support/AsPlayer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using platform::FolderLock;
using testsupport::RunAsPlayer;
using State = platform::FolderLock::State;

int WaitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A process of its own that takes the lock of `folder` and holds it until killed.
class HolderProcess {
public:
    explicit HolderProcess(const std::filesystem::path& folder) {
        int ready[2] = {-1, -1};
        if (::pipe(ready) != 0) {
            return;
        }
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const FolderLock lock = FolderLock::Acquire(folder);
            const char state = static_cast<char>('0' + static_cast<int>(lock.GetState()));
            if (::write(ready[1], &state, 1) == 1) {
                for (;;) {
                    ::pause();
                }
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char state = 0;
        ssize_t n = -1;
        do {
            n = ::read(ready[0], &state, 1);
        } while (n < 0 && errno == EINTR);
        ::close(ready[0]);
        if (n == 1) {
            state_ = static_cast<State>(state - '0');
        }
    }
    ~HolderProcess() { Kill(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // What the holder got; nothing when it never said.
    std::optional<State> GetState() const { return state_; }

    // Ends it the way a crash would: no destructor of its runs.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            WaitFor(pid_);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<State> state_;
};

class FolderLockPosixTest : public testing::Test {
protected:
    testsupport::TempWorkingFolder folder;
};

TEST_F(FolderLockPosixTest, LockOfAnotherProcessIsHeldUntilThatProcessDies) {
    HolderProcess holder(folder.Path());
    ASSERT_EQ(holder.GetState(), State::Held);

    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::HeldByAnother);

    holder.Kill();
    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::Held);
}

TEST_F(FolderLockPosixTest, AnotherProcessFindsTheLockOfThisOneHeld) {
    const FolderLock mine = FolderLock::Acquire(folder.Path());
    ASSERT_EQ(mine.GetState(), State::Held);
    HolderProcess other(folder.Path());
    EXPECT_EQ(other.GetState(), State::HeldByAnother);
}

// The game the launcher starts may outlive it; it must not keep the folder locked.
TEST_F(FolderLockPosixTest, StartedProgramDoesNotInheritTheLock) {
    std::optional<FolderLock> mine = FolderLock::Acquire(folder.Path());
    ASSERT_EQ(mine->GetState(), State::Held);
    char program[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawnp(&child, program, nullptr, nullptr, argv, environ), 0);

    mine.reset();
    const State afterRelease = FolderLock::Acquire(folder.Path()).GetState();
    ::kill(child, SIGKILL);
    WaitFor(child);
    EXPECT_EQ(afterRelease, State::Held);
}

// Permission bits bind the player (see RunAsPlayer), so these hold when the tests run as root.
TEST_F(FolderLockPosixTest, FolderWithoutWritePermissionHasNoLockUnlessALockFileIsThere) {
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    EXPECT_TRUE(RunAsPlayer([&] { EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::Unavailable); }));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "launcher.lock"));

    // One left by an earlier run (the lock file stays) still locks the folder.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    EXPECT_TRUE(RunAsPlayer([&] { EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::Held); }));
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    EXPECT_TRUE(RunAsPlayer([&] {
        const FolderLock first = FolderLock::Acquire(folder.Path());
        EXPECT_EQ(first.GetState(), State::Held);
        EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::HeldByAnother);
    }));
}

} // namespace
