// The window shows what the highscore client does: every status line as it comes, the message of
// the day, and the buttons of each state, the kept one included. The flow itself is tested on
// the client (tests/client).
#include "NetworkFixture.h"

#include "client/KeptState.h"
#include "client/StatusLines.h"
#include "net/NumberText.h"
#include "net/Requests.h"
#include "scores/HighscoreFile.h"

#include <fstream>

namespace {

using namespace networktest;

TEST_F(NetworkTest, DownloadShowsEveryStepAndTheMessageOfTheDay) {
    const auto board = ServerBoard();
    LoopbackServer list(Answer(256, "HTTP/1.0 200 OK\r\n\r\n" + net::FormatHighscoreList(-77, 210, board)));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/hs/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    const Seen seen = WithWindow(dialog, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });

    // The status line starts as the template leaves it (empty); only the download writes it.
    const std::vector<std::string> expected = {status::kSocketCreated, status::kConnected, status::kSocketCreated,
                                               status::kConnected,
                                               std::string(status::kDownloaded) + net::WriteNumber(board.back().score)};
    EXPECT_EQ(seen.history, expected);
    EXPECT_EQ(seen.motd, "Welcome back, pilots");
    // A download never changes a button.
    EXPECT_TRUE(seen.downloadEnabled);
    EXPECT_FALSE(seen.uploadEnabled);
    ASSERT_TRUE(list.waitForConnections(1));
    EXPECT_EQ(list.received().at(0), Padded("GET /hs/highscore2.php?action=get HTTP/1.0\n\n", 256));
}

// The buttons after Play and Upload, whatever the highscore script answers.
TEST_F(NetworkTest, UploadAnswerDecidesTheButtons) {
    struct Case {
        const char* what;
        std::string answer;
        std::string status;
        bool uploadEnabled;
        bool downloadEnabled;
    };
    const std::string refused = status::kUploadRefused;
    const Case cases[] = {
        {"taken", "HTTP/1.0 200 OK\r\n\r\n", status::kUploaded, false, true},
        {"busy: press Upload again", "HTTP/1.0 503 Busy\r\n\r\n", refused + "503)", true, false},
        {"refused for good: Download beside Upload", "HTTP/1.0 400 Bad Request\r\n\r\n", refused + "400)", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            std::filesystem::remove_all(entry.path());
        InstallFakeGame();
        LoopbackServer script(Answer(2560, c.answer));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
        testsupport::SetEnvironment("FAKE_GAME_ACTION", "raise-top");
        bool pendingAfterGame = false;
        const Seen seen = WithWindow(dialog, [&](MemoryDialogPeer& window) {
            window.Click(tk::IDOK);
            pendingAfterGame = window.IsItemEnabled(res::IDC_UPLOAD) && !window.IsItemEnabled(res::IDC_DOWNLOAD);
            window.Click(res::IDC_UPLOAD);
        });
        EXPECT_TRUE(pendingAfterGame);
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.uploadEnabled, c.uploadEnabled);
        EXPECT_EQ(seen.downloadEnabled, c.downloadEnabled);
    }
}

// The window opens in the state the last run left, and says why.
TEST_F(NetworkTest, OpensInTheKeptState) {
    struct Case {
        const char* what;
        client::ButtonState kept;
        std::string status;
        bool uploadEnabled;
        bool downloadEnabled;
    };
    const Case cases[] = {
        {"nothing pending", client::ButtonState::DownloadReady, "", false, true},
        {"upload pending", client::ButtonState::UploadPending, status::kNewHighscore, true, false},
        {"upload refused", client::ButtonState::UploadRefused, status::kNewHighscore, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const client::KeptState kept{5, 1765900000, c.kept, net::ListRows(scores::DefaultHighscoreTable())};
        std::ofstream(client::kKeptStateFileName, std::ios::binary) << client::EncodeKeptState(kept);
        CLauncherDialog dialog(nullptr, SettingsFor(testsupport::UnusedLoopbackPort()));
        const Seen seen = WithWindow(dialog, [](MemoryDialogPeer&) {});
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.uploadEnabled, c.uploadEnabled);
        EXPECT_EQ(seen.downloadEnabled, c.downloadEnabled);
    }
}

// A game played while the launcher was closed: the window opens ready to upload it.
TEST_F(NetworkTest, OpensReadyToUploadAScoreMadeWithoutIt) {
    scores::HighscoreTable played = scores::DefaultHighscoreTable();
    played[99].Score += 1000;
    ASSERT_TRUE(scores::SaveHighscoreFile("data", played));
    CLauncherDialog dialog(nullptr, SettingsFor(testsupport::UnusedLoopbackPort()));
    const Seen seen = WithWindow(dialog, [](MemoryDialogPeer&) {});
    EXPECT_EQ(seen.status, status::kNewHighscore);
    EXPECT_TRUE(seen.uploadEnabled);
    EXPECT_FALSE(seen.downloadEnabled);
}

} // namespace
