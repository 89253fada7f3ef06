// One launcher per game folder, within one process: the lock file's lock is taken once, again
// after its holder let it go, never where no lock file can be opened. Runs on Linux and under Wine.
#include "platform/FolderLock.h"

#include "platform/FolderLockPrint.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using platform::FolderLock;
using State = platform::FolderLock::State;

class FolderLockTest : public testing::Test {
protected:
    testsupport::TempWorkingFolder folder;
};

TEST_F(FolderLockTest, SecondAcquireInTheFolderFindsItHeldUntilTheFirstIsReleased) {
    std::optional<FolderLock> first = FolderLock::Acquire(folder.Path());
    ASSERT_EQ(first->GetState(), State::Held);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path() / "launcher.lock"));

    // The same folder by another name is the same folder.
    EXPECT_EQ(FolderLock::Acquire(".").GetState(), State::HeldByAnother);
    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::HeldByAnother);
    // A refused acquire takes nothing away from the holder.
    EXPECT_EQ(first->GetState(), State::Held);
    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::HeldByAnother);

    first.reset();
    std::optional<FolderLock> next = FolderLock::Acquire(folder.Path());
    EXPECT_EQ(next->GetState(), State::Held);
    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::HeldByAnother);
}

TEST_F(FolderLockTest, MovedLockStaysHeldUntilItsLastOwnerGoes) {
    std::optional<FolderLock> moved;
    {
        FolderLock first = FolderLock::Acquire(folder.Path());
        moved.emplace(std::move(first));
        EXPECT_EQ(first.GetState(), State::Unavailable);
    }
    EXPECT_EQ(moved->GetState(), State::Held);
    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::HeldByAnother);

    // Assigning over a held lock lets the old one go.
    *moved = FolderLock::Acquire(folder.Path() / "no such folder");
    EXPECT_EQ(moved->GetState(), State::Unavailable);
    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::Held);
}

TEST_F(FolderLockTest, EachFolderHasALockOfItsOwn) {
    std::filesystem::create_directory(folder.Path() / "other game");
    const FolderLock here = FolderLock::Acquire(folder.Path());
    const FolderLock there = FolderLock::Acquire(folder.Path() / "other game");
    EXPECT_EQ(here.GetState(), State::Held);
    EXPECT_EQ(there.GetState(), State::Held);
}

TEST_F(FolderLockTest, NoLockFileMeansUnavailableNotHeld) {
    const std::filesystem::path file = folder.Path() / "a file";
    std::ofstream(file) << "not a folder";
    const std::filesystem::path lockIsAFolder = folder.Path() / "lock is a folder";
    std::filesystem::create_directories(lockIsAFolder / "launcher.lock");
    const struct {
        const char* what;
        std::filesystem::path folder;
    } cases[] = {
        {"no such folder", folder.Path() / "missing"},
        {"a file in place of the folder", file},
        {"a folder in place of the lock file", lockIsAFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FolderLock::Acquire(c.folder).GetState(), State::Unavailable);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "missing"));
    EXPECT_TRUE(std::filesystem::is_directory(lockIsAFolder / "launcher.lock"));
}

} // namespace
