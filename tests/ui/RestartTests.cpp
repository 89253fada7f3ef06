// What the launcher remembers between runs: a pending upload and the key it goes with.
#include "NetworkFixture.h"
#include "support/Environment.h"

#include <chrono>
#include <fstream>

#ifndef _WIN32
#include "support/AsPlayer.h"

#include <sys/stat.h>
#endif

namespace {

using namespace networktest;

const std::string kNewHighscore = "new HIGHSCORE detected - UPLOAD your scores!!";

// Whole seconds, the unit in which keyIssued is compared below.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class RestartTest : public UploadTest {
protected:
    // What the window shows right after it opened.
    struct AtStart {
        std::string status;
        bool uploadEnabled = false;
        bool downloadEnabled = false;
        std::int32_t key = 0;
    };
    // The snapshot is taken before `then` runs, so the result describes the freshly opened window
    // even when `then` goes on to click buttons. WithWindow closes the window afterwards.
    AtStart Start(CLauncherDialog& dialog, const std::function<void(MemoryDialogPeer&)>& then = {}) {
        AtStart seen;
        WithWindow(dialog, [&](MemoryDialogPeer& window) {
            seen.status = window.ItemText(res::IDC_STATUS);
            seen.uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
            seen.downloadEnabled = window.IsItemEnabled(res::IDC_DOWNLOAD);
            seen.key = dialog.UploadKey;
            // Calling an empty std::function throws, and the default argument is an empty one.
            if (then)
                then(window);
        });
        return seen;
    }
};

TEST_F(RestartTest, QuitBetweenGameAndUploadKeepsThePendingUploadAndItsKey) {
    InstallFakeGame();
    // Taken before the download, so the time stored with the key must lie between this value and a
    // later Now().
    const std::int64_t before = Now();
    {
        // The inner scope ends the dialog and both servers before the next start, so what the
        // second dialog knows can only come from the files in the folder.
        LoopbackServer list(Answer(256, net::FormatHighscoreList(-77, 210, ServerBoard())));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
        CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
        testsupport::SetEnvironment("FAKE_GAME_ACTION", "raise-top");
        Start(dialog, [](MemoryDialogPeer& window) {
            // The download comes first, so the key -77 is in place when the game produces the
            // score it will be uploaded with.
            window.Click(res::IDC_DOWNLOAD);
            window.Click(tk::IDOK); // a new highscore; then the player quits
        });
        EXPECT_EQ(dialog.UploadKey, -77);
    }
    const net::UploadState kept = net::LoadUploadState(net::kUploadStateFileName);
    EXPECT_EQ(kept.key, -77);
    EXPECT_TRUE(kept.pending);
    EXPECT_GE(kept.keyIssued, before);
    EXPECT_LE(kept.keyIssued, Now());

    // An upload goes out as a block of 2560 bytes, ten times the size of the blocks used for
    // fetching.
    LoopbackServer script(Answer(2560, "HTTP/1.0 200 OK\r\n\r\n"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    {
        CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
        // `seen` was filled before the click on Upload, so the checks below concern the restored
        // state; the outcome of the upload is checked after the block.
        const AtStart seen = Start(dialog, [](MemoryDialogPeer& window) { window.Click(res::IDC_UPLOAD); });
        EXPECT_EQ(seen.status, kNewHighscore);
        EXPECT_TRUE(seen.uploadEnabled);
        EXPECT_FALSE(seen.downloadEnabled);
        EXPECT_EQ(seen.key, -77);
    }
    ASSERT_TRUE(script.waitForConnections(1));
    scores::HighscoreTable played = AsTable(ServerBoard());
    played[99].Score += 1000;
    EXPECT_EQ(script.received().at(0), Padded(net::UploadRequest("/", -77, played), 2560));
    // A finished upload clears only the pending mark; the key and its time of issue stay. The
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(net::LoadUploadState(net::kUploadStateFileName), (net::UploadState{-77, kept.keyIssued, false}));

    // Uploaded: the next start is an ordinary one, with the key still at hand.
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    const AtStart seen = Start(dialog);
    EXPECT_EQ(seen.status, "");
    EXPECT_FALSE(seen.uploadEnabled);
    EXPECT_TRUE(seen.downloadEnabled);
    EXPECT_EQ(seen.key, -77);
}

TEST_F(RestartTest, DamagedStateFileMeansAFirstStart) {
    // Each text breaks the format in one way: a value other than 0 or 1 for a yes-or-no field, a
    // last line cut off, Windows line ends, and plain bytes. The first three still show a readable
    // key -77, yet the start must have key 0: a damaged file is refused whole, not used in part.
    // The last one needs its length, as it begins with zero bytes.
    const std::string damaged[] = {
        "VariziRurodaza upload state 1\nkey -77\nissued 1765900000\npending 2\n",
        "VariziRurodaza upload state 1\nkey -77\nissued 1765900000\n", // cut short
        "VariziRurodaza upload state 1\r\nkey -77\r\nissued 1765900000\r\npending 1\r\n",
        std::string("\0\0\0\0\xff\xfe", 6),
    };
    for (const std::string& content : damaged) {
        SCOPED_TRACE(content);
        // Binary mode keeps the line ends as written on every platform, which the case with
        // carriage returns depends on.
        std::ofstream(net::kUploadStateFileName, std::ios::binary) << content;
        // Neither Download nor Upload is clicked, so a port with no server behind it will do.
        CLauncherDialog dialog(nullptr, SettingsFor(testsupport::UnusedLoopbackPort()));
        const AtStart seen = Start(dialog);
        EXPECT_EQ(seen.status, "");
        EXPECT_FALSE(seen.uploadEnabled);
        EXPECT_TRUE(seen.downloadEnabled);
        EXPECT_EQ(seen.key, 0);
    }
    // Something that cannot be read as a file at all.
    std::filesystem::remove(net::kUploadStateFileName);
    // A folder under the state file's name cannot be read as a file. It has to count as a first
    // start as well, not stop the launcher.
    std::filesystem::create_directory(net::kUploadStateFileName);
    CLauncherDialog dialog(nullptr, SettingsFor(testsupport::UnusedLoopbackPort()));
    const AtStart seen = Start(dialog);
    EXPECT_FALSE(seen.uploadEnabled);
    EXPECT_EQ(seen.key, 0);
}

// Permission bits and a second user are POSIX's; on Windows the atomic save's own tests make the
// folder refuse new files.
#ifndef _WIN32
TEST_F(RestartTest, FolderThatTakesNoNewFileStillRunsButCannotRemember) {
    InstallFakeGame();
    // "data" has to exist before the folder is closed, because the game can then write into an
    // existing file but not create one.
    ASSERT_TRUE(scores::SaveHighscoreFile("data", scores::DefaultHighscoreTable()));
    // Opens the file to other users, since the game runs as a different one below.
    ASSERT_EQ(::chmod("data", 0666), 0);
    // Comes after the game and "data" are in place: without write permission on the folder, no
    // file can be created, renamed or removed in it.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    testsupport::SetEnvironment("FAKE_GAME_ACTION", "raise-top");

    // Permission bits do not hold back root, so the body runs as the player, for whom they count.
    EXPECT_TRUE(testsupport::RunAsPlayer([&] {
        {
            CLauncherDialog dialog(nullptr, SettingsFor(testsupport::UnusedLoopbackPort()));
            std::string status;
            bool uploadEnabled = false;
            Start(dialog, [&](MemoryDialogPeer& window) {
                window.Click(tk::IDOK);
                status = window.ItemText(res::IDC_STATUS);
                uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
            });
            EXPECT_EQ(status, kNewHighscore);
            EXPECT_TRUE(uploadEnabled);
        }
        // A second start in the same folder. The pending upload could not be written down, so the
        // window opens as if there were none, even though "data" holds the new score.
        CLauncherDialog dialog(nullptr, SettingsFor(testsupport::UnusedLoopbackPort()));
        const AtStart seen = Start(dialog);
        EXPECT_EQ(seen.status, "");
        EXPECT_FALSE(seen.uploadEnabled);
    }));
    ::chmod(folder.Path().c_str(), 0700);
    EXPECT_FALSE(std::filesystem::exists(net::kUploadStateFileName));
    // Writing into the existing file needs no permission on the folder, so the game's score did
    // arrive: the top goes from 99 to 1099.
    EXPECT_EQ(scores::LoadHighscoreFile("data")->at(99).Score, 99 + 1000);
}
#endif

} // namespace
