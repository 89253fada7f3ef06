// One launcher per game folder, as the player meets it: a second start in a folder another
// launcher holds shows one message box, opens no window and leaves "data" and "launcher.state"
// as they were; a launcher holds its folder while its window is open.
#include "LauncherFixture.h"

#include "app/LauncherApp.h"
#include "platform/FolderLock.h"
#include "res/ResourceIds.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace {

using platform::FolderLock;
using tk::MemoryDialogPeer;
using State = platform::FolderLock::State;

// Runs the launcher application on an in-memory toolkit and checks how its start depends on the
// lock of its game folder. The fixture puts two files of known bytes into the folder, and the
// tests then cover a lock already held, a lock probed while the window is open and again after the
// run, and a lock that cannot be taken. The application gets its outside steps as callables, the
// first for starting sockets and an optional second for taking the folder lock, so a test can see
// whether they ran or choose what they return.
std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::set<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class SingleLauncherTest : public LauncherFixture {
protected:
    SingleLauncherTest() {
        WriteBytes(folder.Path() / "data", kData);
        WriteBytes(folder.Path() / "launcher.state", kState);
        // Read only after both files are written; a write after this point would move the times
        // and look like the launcher's doing.
        dataWritten = std::filesystem::last_write_time(folder.Path() / "data");
        stateWritten = std::filesystem::last_write_time(folder.Path() / "launcher.state");
    }

    // The write times are compared too, because a rewrite with the same bytes would pass the
    // content checks.
    void ExpectFilesUntouched() {
        EXPECT_EQ(ReadBytes(folder.Path() / "data"), kData);
        EXPECT_EQ(ReadBytes(folder.Path() / "launcher.state"), kState);
        EXPECT_EQ(std::filesystem::last_write_time(folder.Path() / "data"), dataWritten);
        EXPECT_EQ(std::filesystem::last_write_time(folder.Path() / "launcher.state"), stateWritten);
    }

    // Not a table the launcher could read: reading it must not lead to writing it.
    const std::string kData = std::string("not a table\0\xff", 13);
    const std::string kState = "VariziRurodaza upload state 1\nkey -12345\nissued 1765900000\npending 1\n";
    std::filesystem::file_time_type dataWritten;
    std::filesystem::file_time_type stateWritten;
};

TEST_F(SingleLauncherTest, FolderHeldByAnotherLauncherGetsOneMessageBoxAndNoWindow) {
    // Stays in scope to the end of the test, so the folder is held for the whole run of the second
    // launcher.
    const FolderLock first = FolderLock::Acquire(folder.Path());
    ASSERT_EQ(first.GetState(), State::Held);
    bool socketsStarted = false;
    CLauncherApp second([&] { return socketsStarted = true; });

    EXPECT_EQ(tk::RunApplication(second, "/opt/game/launcher"), 0);

    ASSERT_EQ(toolkit.MessageBoxes().size(), 1u);
    EXPECT_EQ(toolkit.MessageBoxes()[0].text, "VariziRurodaza is already running in this folder.");
    EXPECT_EQ(toolkit.MessageBoxes()[0].title, "launcher");
    EXPECT_TRUE(toolkit.ModalRuns().empty());
    EXPECT_EQ(second.m_pMainWnd, nullptr);
    EXPECT_FALSE(socketsStarted);
    ExpectFilesUntouched();
    // The set is exact: beside the two files only the lock file may exist, so a stray temporary
    // would fail here.
    EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{"data", "launcher.lock", "launcher.state"}));
    // The refused start must not have released the lock it ran into.
    EXPECT_EQ(first.GetState(), State::Held);
}

TEST_F(SingleLauncherTest, LauncherHoldsItsFolderWhileItsWindowIsOpenAndLetsGoAfter) {
    CLauncherApp app([] { return true; });
    std::optional<State> secondWhileOpen;
    toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
        // Probed from inside the window's run, since RunApplication returns only once the window
        // has closed. Only the state is kept; the lock object itself ends with this statement.
        secondWhileOpen = FolderLock::Acquire(folder.Path()).GetState();
        window.Click(tk::IDCANCEL);
    });

    tk::RunApplication(app, "launcher");

    EXPECT_EQ(toolkit.ModalRuns(), std::vector<int>{res::IDD_LAUNCHER});
    EXPECT_TRUE(toolkit.MessageBoxes().empty());
    // An optional that was never filled differs from every state, so this also fails if the window
    // did not open.
    EXPECT_EQ(secondWhileOpen, State::HeldByAnother);
    EXPECT_EQ(FolderLock::Acquire(folder.Path()).GetState(), State::Held);
}

// No lock file can be made where the player may not write: the launcher runs there unlocked.
TEST_F(SingleLauncherTest, FolderWithoutALockFileStillGetsItsWindow) {
    bool taken = false;
    CLauncherApp app([] { return true; },
                     [&] {
                         taken = true;
                         return FolderLock::Acquire(folder.Path() / "no such folder");
                     });

    tk::RunApplication(app, "launcher");

    // Shows that the launcher used the lock callable given here, so the missing folder really was
    // tried.
    EXPECT_TRUE(taken);
    EXPECT_EQ(toolkit.ModalRuns(), std::vector<int>{res::IDD_LAUNCHER});
    EXPECT_TRUE(toolkit.MessageBoxes().empty());
}

} // namespace
