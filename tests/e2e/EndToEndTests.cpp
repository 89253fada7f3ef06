// The whole system with real processes: the reference service on a loopback port, the launcher's
// window pointed at it, and a fake game that writes "data". The board is read the way a player
// reads it: a Download in a folder of its own.
#include "../ui/LauncherFixture.h"

#include "ServiceProcess.h"
#include "client/KeptState.h"
#include "client/StatusLines.h"
#include "net/NumberText.h"
#include "platform/Process.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreFile.h"
#include "ui/LauncherDialog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tk::MemoryDialogPeer;

// The board after `row` joined it: where its score ranks, below equal scores, the lowest row out.
scores::HighscoreTable WithRow(const scores::HighscoreTable& board, const scores::HighscoreEntry& row) {
    std::vector<scores::HighscoreEntry> rows(board.begin(), board.end());
    rows.insert(std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.Score >= row.Score; }), row);
    scores::HighscoreTable after{};
    std::copy(rows.begin() + 1, rows.end(), after.begin());
    return after;
}

std::optional<client::KeptState> KeptIn(const std::filesystem::path& folder) {
    std::ifstream in(folder / client::kKeptStateFileName, std::ios::binary);
    if (!in)
        return std::nullopt;
    return client::DecodeKeptState(std::string(std::istreambuf_iterator<char>(in), {}));
}

class EndToEndTest : public LauncherFixture {
protected:
    void SetUp() override {
        std::vector<std::string> arguments = {
            "--listen",      "127.0.0.1", "--port", "0",
            "--public-host", "127.0.0.1", "--db",   (folder.Path() / "board.sqlite").string(),
            "--motd",        "end to end"};
        for (const std::string& more : ExtraArguments())
            arguments.push_back(more);
        ASSERT_TRUE(service.Start(arguments, folder.Path() / "service.log"));
    }
    ~EndToEndTest() override { unsetenv("FAKE_GAME_ACTION"); }
    virtual std::vector<std::string> ExtraArguments() const { return {}; }

    LauncherSettings Settings() {
        LauncherSettings settings;
        settings.directoryHost = "127.0.0.1";
        settings.directoryPort = service.Port();
        settings.gameDownloadPage = "http://game.example/get";
        settings.exchangeLimits.connectTimeout = 3s;
        settings.exchangeLimits.receiveTimeout = 5s;
        return settings;
    }

    // A player's game folder with the fake game in it.
    std::filesystem::path PlayerFolder(const std::string& name) {
        const auto path = folder.Path() / name;
        std::filesystem::create_directory(path);
        std::filesystem::copy_file(FAKE_GAME_PATH, path / "vornask.exe");
        return path;
    }

    // What the window showed at the end of a session.
    struct Seen {
        std::string status;
        bool uploadEnabled = false;
        bool downloadEnabled = false;
    };
    // Opens a launcher in the player's folder, does `act`, closes it.
    Seen Session(const std::filesystem::path& where, const std::function<void(MemoryDialogPeer&)>& act) {
        std::filesystem::current_path(where);
        CLauncherDialog dialog(nullptr, Settings());
        Seen seen;
        toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            act(window);
            seen.status = window.ItemText(res::IDC_STATUS);
            seen.uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
            seen.downloadEnabled = window.IsItemEnabled(res::IDC_DOWNLOAD);
            window.Click(tk::IDCANCEL);
        });
        dialog.DoModal();
        std::filesystem::current_path(folder.Path());
        return seen;
    }

    static void Play(MemoryDialogPeer& window, const std::string& action) {
        setenv("FAKE_GAME_ACTION", action.c_str(), 1);
        window.Click(tk::IDOK);
    }

    // The game started on its own in `where`, with no launcher running.
    static void PlayWithoutLauncher(const std::filesystem::path& where, const std::string& action) {
        setenv("FAKE_GAME_ACTION", action.c_str(), 1);
        const auto back = std::filesystem::current_path();
        std::filesystem::current_path(where);
        platform::RunProgramAndWait("vornask.exe");
        std::filesystem::current_path(back);
    }

    static scores::HighscoreTable DataIn(const std::filesystem::path& where) {
        return scores::LoadHighscoreFileOrDefault(where / "data");
    }

    // The board as a fresh download in a scratch folder sees it.
    scores::HighscoreTable DownloadBoard() {
        const auto scratch = folder.Path() / ("scratch" + std::to_string(++scratchCount_));
        std::filesystem::create_directory(scratch);
        const Seen seen = Session(scratch, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
        EXPECT_EQ(seen.status.rfind(status::kDownloaded, 0), 0u) << seen.status;
        return DataIn(scratch);
    }

    service::test::ServiceProcess service;
    int scratchCount_ = 0;
};

TEST_F(EndToEndTest, DownloadPlayUploadAndTheNewScoreIsOnTheBoard) {
    const auto home = PlayerFolder("player");
    std::string motd;
    const Seen downloaded = Session(home, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        motd = window.ItemText(res::IDC_MOTD);
    });
    const scores::HighscoreTable before = DataIn(home);
    EXPECT_EQ(downloaded.status, std::string(status::kDownloaded) + net::WriteNumber(before[99].Score));
    EXPECT_EQ(motd, "end to end");
    ASSERT_TRUE(KeptIn(home));
    EXPECT_NE(KeptIn(home)->UploadKey, 0);

    const std::int32_t newTop = before[99].Score + 5000;
    const Seen uploaded = Session(home, [&](MemoryDialogPeer& window) {
        Play(window, "set-top=" + std::to_string(newTop));
        EXPECT_EQ(window.ItemText(res::IDC_STATUS), status::kNewHighscore);
        window.Click(res::IDC_UPLOAD);
    });
    EXPECT_EQ(uploaded.status, status::kUploaded);
    EXPECT_FALSE(uploaded.uploadEnabled);

    // The old top moved one place down, the lowest entry dropped out.
    EXPECT_EQ(DownloadBoard(), WithRow(before, {newTop, before[99].Letter1, before[99].Letter2, before[99].Letter3}));
}

// An upload whose answer was lost is sent again at the next start: the same list under the same
// key adds nothing.
TEST_F(EndToEndTest, RepeatedUploadChangesNothing) {
    const auto home = PlayerFolder("player");
    Session(home, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    const std::int32_t newTop = DataIn(home)[99].Score + 100;
    Session(home, [&](MemoryDialogPeer& window) {
        Play(window, "set-top=" + std::to_string(newTop));
        window.Click(tk::IDOK); // saves the pending state as it was before the upload
    });
    std::ifstream in(home / client::kKeptStateFileName, std::ios::binary);
    const std::string pendingState(std::istreambuf_iterator<char>(in), {});
    in.close();
    EXPECT_EQ(Session(home, [](MemoryDialogPeer& window) { window.Click(res::IDC_UPLOAD); }).status, status::kUploaded);
    const scores::HighscoreTable once = DownloadBoard();
    ASSERT_EQ(once[99].Score, newTop);

    std::ofstream(home / client::kKeptStateFileName, std::ios::binary) << pendingState;
    const Seen again = Session(home, [](MemoryDialogPeer& window) { window.Click(res::IDC_UPLOAD); });
    EXPECT_EQ(again.status, status::kUploaded);
    EXPECT_EQ(DownloadBoard(), once);
}

TEST_F(EndToEndTest, TwoPlayersUploadingInTurnBothKeepTheirScores) {
    const auto alice = PlayerFolder("alice");
    const auto bob = PlayerFolder("bob");
    Session(alice, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    Session(bob, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    ASSERT_NE(KeptIn(alice)->UploadKey, KeptIn(bob)->UploadKey);
    const std::int32_t top = DataIn(alice)[99].Score;

    // Bob's list does not hold Alice's score: the service must not take it as a removal.
    const auto playAndUpload = [&](const std::filesystem::path& home, std::int32_t score) {
        return Session(home,
                       [&](MemoryDialogPeer& w) {
                           Play(w, "set-top=" + std::to_string(score));
                           w.Click(res::IDC_UPLOAD);
                       })
            .status;
    };
    EXPECT_EQ(playAndUpload(alice, top + 5000), status::kUploaded);
    EXPECT_EQ(playAndUpload(bob, top + 7000), status::kUploaded);

    const scores::HighscoreTable board = DownloadBoard();
    EXPECT_EQ(board[99].Score, top + 7000);
    EXPECT_EQ(board[98].Score, top + 5000);
    EXPECT_EQ(board[97].Score, top);
}

// A first game before any Download goes out under key 0, which the service refuses; the launcher
// fetches a fresh key and list, and only the player's score joins the board.
TEST_F(EndToEndTest, FirstGameBeforeAnyDownloadReachesTheBoard) {
    // Someone else has played already, so the board is not the table a new folder starts from.
    const auto bob = PlayerFolder("bob");
    Session(bob, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    EXPECT_EQ(Session(bob,
                      [](MemoryDialogPeer& window) {
                          Play(window, "set-top=5000");
                          window.Click(res::IDC_UPLOAD);
                      })
                  .status,
              status::kUploaded);
    const scores::HighscoreTable before = DownloadBoard();

    const auto alice = PlayerFolder("alice");
    const Seen seen = Session(alice, [](MemoryDialogPeer& window) {
        Play(window, "raise-top"); // "ABC" 1099 on the default table
        window.Click(res::IDC_UPLOAD);
    });
    EXPECT_EQ(seen.status, status::kUploaded);
    EXPECT_TRUE(seen.downloadEnabled);
    const scores::HighscoreTable board = DownloadBoard();
    EXPECT_EQ(board, WithRow(before, {1099, 'A', 'B', 'C'}));
    // The player's folder now holds the board they see.
    EXPECT_EQ(DataIn(alice), board);
}

// A game played while the launcher was closed is offered for upload at the next start.
TEST_F(EndToEndTest, GamePlayedWithTheLauncherClosedReachesTheBoard) {
    const auto home = PlayerFolder("player");
    Session(home, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    const scores::HighscoreTable before = DataIn(home);
    const std::int32_t newTop = before[99].Score + 300;
    PlayWithoutLauncher(home, "set-top=" + std::to_string(newTop));

    bool offered = false;
    const Seen seen = Session(home, [&](MemoryDialogPeer& window) {
        offered = window.ItemText(res::IDC_STATUS) == status::kNewHighscore && window.IsItemEnabled(res::IDC_UPLOAD) &&
                  !window.IsItemEnabled(res::IDC_DOWNLOAD);
        window.Click(res::IDC_UPLOAD);
    });
    EXPECT_TRUE(offered);
    EXPECT_EQ(seen.status, status::kUploaded);
    EXPECT_EQ(DownloadBoard(), WithRow(before, {newTop, before[99].Letter1, before[99].Letter2, before[99].Letter3}));
}

// Keys that live two seconds.
class ExpiringKeyTest : public EndToEndTest {
protected:
    std::vector<std::string> ExtraArguments() const override { return {"--key-ttl", "2"}; }
};

// The key expired between the game and the upload, and meanwhile a moderator removed a row the
// player's list still holds: the player's score reaches the board under a fresh key, nothing else
// does, and the removed row stays removed.
TEST_F(ExpiringKeyTest, ExpiredKeyStillBringsOnlyThePlayersScore) {
    const auto home = PlayerFolder("player");
    Session(home, [](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    const scores::HighscoreTable downloaded = DataIn(home);
    const std::int32_t newTop = downloaded[99].Score + 5000;
    Session(home, [&](MemoryDialogPeer& window) { Play(window, "set-top=" + std::to_string(newTop)); });

    const auto removed =
        service::test::RunServiceTool({"--db", (folder.Path() / "board.sqlite").string(), "remove", "50"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out;
    const std::int32_t oldKey = KeptIn(home)->UploadKey;
    std::this_thread::sleep_for(3s); // the key expires
    const scores::HighscoreTable before = DownloadBoard();
    ASSERT_NE(before, downloaded);

    const Seen seen = Session(home, [](MemoryDialogPeer& window) { window.Click(res::IDC_UPLOAD); });
    EXPECT_EQ(seen.status, status::kUploaded);
    EXPECT_NE(KeptIn(home)->UploadKey, oldKey);
    EXPECT_EQ(DownloadBoard(),
              WithRow(before, {newTop, downloaded[99].Letter1, downloaded[99].Letter2, downloaded[99].Letter3}));
}

} // namespace
