// The whole system with real processes: the reference service on a loopback port, the
// launcher's window logic pointed at it, and a fake game that writes "data".
#include "../ui/LauncherFixture.h"

#include "ServiceProcess.h"
#include "net/NumberText.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreFile.h"
#include "ui/LauncherDialog.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace std::chrono_literals;
using tk::MemoryDialogPeer;

class EndToEndTest : public LauncherFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.Start({"--listen", "127.0.0.1", "--port", "0", "--public-host", "127.0.0.1", "--db",
                                   (folder.Path() / "board.sqlite").string(), "--motd", "end to end"},
                                  folder.Path() / "service.log"));
    }
    ~EndToEndTest() override { unsetenv("FAKE_GAME_ACTION"); }

    LauncherSettings Settings() {
        LauncherSettings settings;
        settings.directoryHost = "127.0.0.1";
        settings.directoryPort = service.Port();
        settings.gameDownloadPage = "http://game.example/get";
        settings.exchangeLimits.connectTimeout = 3s;
        settings.exchangeLimits.receiveTimeout = 5s;
        return settings;
    }

    // A player's game folder with the fake game in it; becomes the working folder.
    std::filesystem::path PlayerFolder(const std::string& name) {
        const auto path = folder.Path() / name;
        std::filesystem::create_directory(path);
        std::filesystem::copy_file(FAKE_GAME_PATH, path / "vornask.exe");
        return path;
    }

    // Opens the player's window in their folder, does `act`, closes it; returns the last status.
    std::string Session(CLauncherDialog& dialog, const std::filesystem::path& where,
                        const std::function<void(MemoryDialogPeer&)>& act) {
        std::filesystem::current_path(where);
        std::string status;
        toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            act(window);
            status = window.ItemText(res::IDC_STATUS);
            window.Click(tk::IDCANCEL);
        });
        dialog.DoModal();
        std::filesystem::current_path(folder.Path());
        return status;
    }

    static void Play(MemoryDialogPeer& window, const std::string& action) {
        setenv("FAKE_GAME_ACTION", action.c_str(), 1);
        window.Click(tk::IDOK);
    }

    // The board as a fresh download in a scratch folder sees it.
    scores::HighscoreTable DownloadBoard() {
        const auto scratch = folder.Path() / ("scratch" + std::to_string(++scratchCount_));
        std::filesystem::create_directory(scratch);
        CLauncherDialog reader(nullptr, Settings());
        Session(reader, scratch, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
        return *reader.Table;
    }

    service::test::ServiceProcess service;
    int scratchCount_ = 0;
};

TEST_F(EndToEndTest, DownloadPlayUploadAndTheNewScoreIsOnTheBoard) {
    const auto home = PlayerFolder("player");
    CLauncherDialog dialog(nullptr, Settings());

    std::string motd;
    const std::string downloaded = Session(dialog, home, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        motd = window.ItemText(res::IDC_MOTD);
    });
    const scores::HighscoreTable before = *dialog.Table;
    EXPECT_EQ(downloaded, ">highscores sucessfully downloaded\r\n>Top Score:" + net::WriteNumber(before[99].Score));
    EXPECT_EQ(motd, "end to end");
    EXPECT_EQ(scores::LoadHighscoreFile(home / "data"), before);
    EXPECT_NE(dialog.UploadKey, 0);

    const std::int32_t newTop = before[99].Score + 5000;
    bool uploadEnabled = true;
    const std::string uploaded = Session(dialog, home, [&](MemoryDialogPeer& window) {
        Play(window, "set-top=" + std::to_string(newTop));
        EXPECT_EQ(window.ItemText(res::IDC_STATUS), "new HIGHSCORE detected - UPLOAD your scores!!");
        window.Click(res::IDC_UPLOAD);
        uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
    });
    EXPECT_EQ(uploaded, ">highscores sucessfully uploaded");
    EXPECT_FALSE(uploadEnabled);

    const scores::HighscoreTable after = DownloadBoard();
    EXPECT_EQ(after[99].Score, newTop);
    EXPECT_EQ(after[99].Letter1, before[99].Letter1);
    // The old top moved one place down, the lowest entry dropped out.
    EXPECT_EQ(after[98].Score, before[99].Score);
    EXPECT_EQ(after[0].Score, before[1].Score);
}

TEST_F(EndToEndTest, RepeatedUploadAndForgedKeyChangeNothing) {
    const auto home = PlayerFolder("player");
    CLauncherDialog dialog(nullptr, Settings());
    Session(dialog, home, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    const std::int32_t newTop = (*dialog.Table)[99].Score + 100;
    Session(dialog, home, [&](MemoryDialogPeer& window) {
        Play(window, "set-top=" + std::to_string(newTop));
        window.Click(res::IDC_UPLOAD);
    });
    const scores::HighscoreTable once = DownloadBoard();
    ASSERT_EQ(once[99].Score, newTop);

    // The same list again under the same key: a second launcher run, or a resent request.
    Session(dialog, home, [&](MemoryDialogPeer&) { dialog.OnUpload(); });
    EXPECT_EQ(DownloadBoard(), once);

    // A key the service never handed out, with a score that would top the board.
    Session(dialog, home, [&](MemoryDialogPeer& window) {
        Play(window, "set-top=" + std::to_string(newTop + 1000000));
        dialog.UploadKey = dialog.UploadKey ^ 0x5A5A5A5A;
        window.Click(res::IDC_UPLOAD);
    });
    EXPECT_EQ(DownloadBoard(), once);
}

TEST_F(EndToEndTest, TwoPlayersUploadingInTurnBothKeepTheirScores) {
    const auto alice = PlayerFolder("alice");
    const auto bob = PlayerFolder("bob");
    CLauncherDialog aliceWindow(nullptr, Settings());
    CLauncherDialog bobWindow(nullptr, Settings());
    Session(aliceWindow, alice, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    Session(bobWindow, bob, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    ASSERT_NE(aliceWindow.UploadKey, bobWindow.UploadKey);
    const std::int32_t top = (*aliceWindow.Table)[99].Score;

    // Bob's list does not hold Alice's score: the service must not take it as a removal.
    const auto playAndUpload = [&](CLauncherDialog& window, const std::filesystem::path& home, std::int32_t score) {
        return Session(window, home, [&](MemoryDialogPeer& w) {
            Play(w, "set-top=" + std::to_string(score));
            w.Click(res::IDC_UPLOAD);
        });
    };
    EXPECT_EQ(playAndUpload(aliceWindow, alice, top + 5000), ">highscores sucessfully uploaded");
    EXPECT_EQ(playAndUpload(bobWindow, bob, top + 7000), ">highscores sucessfully uploaded");

    const scores::HighscoreTable board = DownloadBoard();
    EXPECT_EQ(board[99].Score, top + 7000);
    EXPECT_EQ(board[98].Score, top + 5000);
    EXPECT_EQ(board[97].Score, top);
}

} // namespace
