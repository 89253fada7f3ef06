// The folder lock between processes on Windows: a lock another process holds is seen as held
// and is free, its lock file gone, once that process is gone, however it ended.
#include "platform/FolderLock.h"

#include "platform/FolderLockPrint.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using platform::FolderLock;
using State = platform::FolderLock::State;

// folder_lock_holder (FolderLockHolder.cpp) holding the lock of `folder`.
class HolderProcess {
public:
    HolderProcess(const std::filesystem::path& folder, const std::filesystem::path& report) {
        const std::wstring program = std::filesystem::path(FOLDER_LOCK_HOLDER_PATH).wstring();
        std::wstring commandLine = L"\"" + program + L"\" \"" + folder.wstring() + L"\" \"" + report.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &started))
            return;
        ::CloseHandle(started.hThread);
        process_ = started.hProcess;
        for (int i = 0; i < 300 && !std::filesystem::exists(report); ++i) {
            if (::WaitForSingleObject(process_, 100) == WAIT_OBJECT_0)
                break;
        }
        std::ifstream in(report);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (said == "Held")
            state_ = State::Held;
        else if (said == "HeldByAnother")
            state_ = State::HeldByAnother;
        else if (said == "Unavailable")
            state_ = State::Unavailable;
    }
    ~HolderProcess() { Kill(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // What the holder got; nothing when it never said.
    std::optional<State> GetState() const { return state_; }

    // Ends it the way a crash would: no destructor of its runs.
    void Kill() {
        if (process_) {
            ::TerminateProcess(process_, 1);
            ::WaitForSingleObject(process_, INFINITE);
            ::CloseHandle(process_);
            process_ = nullptr;
        }
    }

private:
    HANDLE process_ = nullptr;
    std::optional<State> state_;
};

class FolderLockProcessTest : public testing::Test {
protected:
    FolderLockProcessTest() { std::filesystem::create_directory(game); }

    testsupport::TempWorkingFolder folder;
    const std::filesystem::path game = folder.Path() / "game";
    const std::filesystem::path report = folder.Path() / "holder-said";
};

TEST_F(FolderLockProcessTest, LockOfAnotherProcessIsHeldUntilThatProcessDies) {
    HolderProcess holder(game, report);
    ASSERT_EQ(holder.GetState(), State::Held);

    EXPECT_EQ(FolderLock::Acquire(game).GetState(), State::HeldByAnother);
    EXPECT_TRUE(std::filesystem::exists(game / "launcher.lock"));

    holder.Kill();
    EXPECT_FALSE(std::filesystem::exists(game / "launcher.lock"));
    EXPECT_EQ(FolderLock::Acquire(game).GetState(), State::Held);
}

TEST_F(FolderLockProcessTest, AnotherProcessFindsTheLockOfThisOneHeld) {
    const FolderLock mine = FolderLock::Acquire(game);
    ASSERT_EQ(mine.GetState(), State::Held);
    HolderProcess other(game, report);
    EXPECT_EQ(other.GetState(), State::HeldByAnother);
}

// Players find no lock file in a folder where no launcher runs.
TEST_F(FolderLockProcessTest, LockFileGoesWithTheLock) {
    std::optional<FolderLock> mine = FolderLock::Acquire(game);
    ASSERT_EQ(mine->GetState(), State::Held);
    EXPECT_TRUE(std::filesystem::exists(game / "launcher.lock"));
    mine.reset();
    EXPECT_FALSE(std::filesystem::exists(game / "launcher.lock"));
}

} // namespace
