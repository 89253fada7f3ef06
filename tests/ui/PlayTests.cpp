// Play on the in-memory window with a fake game that does to "data" what the test asks.
#include "LauncherFixture.h"
#include "support/Environment.h"

#include "client/KeptState.h"
#include "net/Requests.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreFile.h"
#include "ui/LauncherDialog.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using tk::MemoryDialogPeer;

constexpr const char* kNoHighscore = "VORNASK has quit - no new highscore detected";
constexpr const char* kNewHighscore = "new HIGHSCORE detected - UPLOAD your scores!!";

// Row k scores k * 10, so row 99 holds 990. No two scores are equal, so swapping two rows always
// changes the scores, while the letters stay those of the default table.
scores::HighscoreTable TensTable() {
    scores::HighscoreTable table = scores::DefaultHighscoreTable();
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k].Score = static_cast<std::int32_t>(k * 10);
    return table;
}

class PlayTest : public LauncherFixture {
protected:
    // copy_file throws if the target exists, so a folder takes this once; the test with several
    // cases empties the folder before each call.
    void InstallFakeGame() { std::filesystem::copy_file(FAKE_GAME_PATH, folder.Path() / "vornask.exe"); }
    // The variable belongs to the whole process and would otherwise still be set for the next
    // test.
    ~PlayTest() override { testsupport::UnsetEnvironment("FAKE_GAME_ACTION"); }

    // Opens the launcher, presses Play once per action, and records what the window shows.
    struct Seen {
        // The three lists grow by one entry per action, so index k describes the window after game
        // k.
        std::vector<std::string> status;
        std::vector<bool> uploadEnabled;
        std::vector<bool> downloadEnabled;
        bool closed = false;
    };
    Seen PlayGames(const std::vector<std::string>& actions) {
        Seen seen;
        // One dialog serves all actions, so the table in memory and a pending upload carry over
        // from one game to the next.
        CLauncherDialog dialog;
        toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            for (const auto& action : actions) {
                // Has to be set before the click, because the game gets its orders from the
                // environment when Play starts it.
                testsupport::SetEnvironment("FAKE_GAME_ACTION", action.c_str());
                window.Click(tk::IDOK);
                // Click returns after the game has ended and the scores have been compared, so the
                // result can be read at once.
                seen.status.push_back(window.ItemText(res::IDC_STATUS));
                seen.uploadEnabled.push_back(window.IsItemEnabled(res::IDC_UPLOAD));
                seen.downloadEnabled.push_back(window.IsItemEnabled(res::IDC_DOWNLOAD));
            }
            seen.closed = window.Ended();
        });
        dialog.DoModal();
        return seen;
    }
};

TEST_F(PlayTest, ChangedScoresAreDetectedAndLettersAreNot) {
    struct Case {
        const char* what;
        bool dataBefore; // "data" holds TensTable before the launcher starts
        const char* action;
        bool detected;
    };
    // Only scores count, so "rename" alters "data" without being detected. An absent "data" reads
    // as the default table: "write-default" then makes no difference, while "delete" sets the
    // defaults against TensTable and does.
    const Case cases[] = {
        {"first game without data creates a higher top", false, "raise-top", true},
        {"no data before and after", false, "none", false},
        {"unchanged data", true, "none", false},
        {"only letters changed", true, "rename", false},
        {"two entries swapped", true, "swap", true},
        {"data deleted: compared as the default table", true, "delete", true},
        {"data rewritten with the same scores", false, "write-default", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture makes one folder for the whole test, so the game, "data" and the state left
        // by the previous case have to go first.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            std::filesystem::remove_all(entry.path());
        InstallFakeGame();
        if (c.dataBefore) {
            // As the launcher left it after a download.
            ASSERT_TRUE(scores::SaveHighscoreFile("data", TensTable()));
            // The kept rows are those just saved as "data". File and state agree before the game,
            // so a difference found afterwards is the game's doing.
            const client::KeptState kept{1, 1765900000, client::ButtonState::DownloadReady, net::ListRows(TensTable())};
            // The temporary stream is closed at the end of this statement, so the state is on disk
            // before the launcher opens.
            std::ofstream(client::kKeptStateFileName, std::ios::binary) << client::EncodeKeptState(kept);
        }

        const Seen seen = PlayGames({c.action});
        ASSERT_EQ(seen.status.size(), 1u);
        EXPECT_FALSE(seen.closed);
        EXPECT_EQ(seen.status[0], c.detected ? kNewHighscore : kNoHighscore);
        EXPECT_EQ(seen.uploadEnabled[0], c.detected);
        EXPECT_EQ(seen.downloadEnabled[0], !c.detected);
    }
}

TEST_F(PlayTest, GameWritesItsScoreToData) {
    InstallFakeGame();
    PlayGames({"raise-top"});
    // "ABC" 1099 lands on top, every row moves down one and "ABC" 0 drops out.
    scores::HighscoreTable expected = scores::DefaultHighscoreTable();
    // Rows are stored with the lowest score first. The rotation gives index k the row of k + 1 and
    // moves row 0 to index 99, where the next line overwrites it.
    std::rotate(expected.begin(), expected.begin() + 1, expected.end());
    expected[99] = scores::HighscoreEntry{1099, 'A', 'B', 'C'};
    EXPECT_EQ(scores::LoadHighscoreFile("data"), expected);
}

TEST_F(PlayTest, UnchangedGameAfterADetectionKeepsUploadPending) {
    InstallFakeGame();
    // The first game's scores are in memory by the time of the second, so that one finds nothing
    // new. Its status line says so, but the upload still owed must stay on offer.
    const Seen seen = PlayGames({"raise-top", "none"});
    ASSERT_EQ(seen.status.size(), 2u);
    EXPECT_EQ(seen.status[0], kNewHighscore);
    EXPECT_EQ(seen.status[1], kNoHighscore);
    EXPECT_TRUE(seen.uploadEnabled[1]);
    EXPECT_FALSE(seen.downloadEnabled[1]);
}

TEST_F(PlayTest, WithoutAGamePlayComparesAtOnce) {
    // No game is installed, so the requested raise is carried out by nobody and the comparison
    // finds equal tables.
    const Seen seen = PlayGames({"raise-top"});
    ASSERT_EQ(seen.status.size(), 1u);
    EXPECT_EQ(seen.status[0], kNoHighscore);
    EXPECT_FALSE(seen.uploadEnabled[0]);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "data"));
}

TEST_F(PlayTest, DataChangedOutsideAGameIsReportedByTheNextGame) {
    // Without a game, a "data" that differs from the table in memory still counts.
    InstallFakeGame();
    CLauncherDialog dialog;
    std::string status;
    toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
        // Saved after the dialog has loaded its table, so memory still holds the defaults. If the
        // save fails, the assertion leaves only this callback; the status then stays empty and the
        // last check fails.
        ASSERT_TRUE(scores::SaveHighscoreFile("data", TensTable()));
        testsupport::SetEnvironment("FAKE_GAME_ACTION", "none");
        window.Click(tk::IDOK);
        status = window.ItemText(res::IDC_STATUS);
    });
    dialog.DoModal();
    EXPECT_EQ(status, kNewHighscore);
}

} // namespace
