/*
 * Calls a RequestRouter directly, with no socket, and checks what its targets return: directory,
 * score list, save, page or error. The fixture builds a router on a fresh SQLite file before each
 * test, and a test that changes settings or the key source calls MakeRouter again so that they
 * take effect. A save needs a live key, so a test downloads first and then uploads a whole list of
 * 100 rows, often with one row swapped. Time moves when a test adds to the fixture's two clocks.
 */
#include "RouterFixture.h"

#include "net/ServerDirectory.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

using namespace std::chrono_literals;

// The port is the 8080 the fixture passes to the router, not a setting. The script answers under
// the configured path, so the same name at the root is 404, while the directory's own path does
// not move with it.
TEST_F(RouterTest, DirectoryNamesTheScriptAsConfigured) {
    settings.publicHost = "scores.example";
    settings.scriptPath = "/games/x/";
    settings.motd = "Hello, players!";
    MakeRouter();
    const auto answer = Get("/trevanik/server2.html");
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.contentType, "text/plain");
    const auto directory = net::ParseServerDirectory(answer.body);
    EXPECT_EQ(directory.host, "scores.example");
    EXPECT_EQ(directory.port, 8080);
    EXPECT_EQ(directory.path, "/games/x/");
    EXPECT_EQ(directory.motd, "Hello, players!");
    EXPECT_EQ(Get("/games/x/highscore2.php?action=get").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get").status, 404u);
}

TEST_F(RouterTest, DownloadHandsOutTheBoardRisingWithFreshKeys) {
    const auto answer = Get("/highscore2.php?action=get");
    ASSERT_EQ(answer.status, 200u);
    const auto list = net::ParseHighscoreList(answer.body);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->version, 210);
    EXPECT_TRUE(answer.body.ends_with("kavrelhighscoreend"));
    EXPECT_TRUE(scores::SameScores(list->entries, scores::DefaultHighscoreTable()));
    EXPECT_EQ(scores::EntryName(list->entries[99]), "ABC");
    // A set drops duplicates, so 21 members mean that the first key and the 20 after it all
    // differ. Download() returns 0 for a list it cannot read, and the check for 0 catches that
    // too.
    std::set<std::int32_t> keys{list->key};
    for (int i = 0; i < 20; ++i) {
        keys.insert(Download());
    }
    EXPECT_EQ(keys.size(), 21u);
    EXPECT_FALSE(keys.contains(0));
}

TEST_F(RouterTest, SavedScoreShowsInTheNextDownloadAsTopEntry) {
    const auto key = Download();
    ASSERT_EQ(Save(key, Swap(DefaultList(), {{"ABC", 0}}, {{"WIN", 12345}})), 200u);
    const auto list = net::ParseHighscoreList(Get("/highscore2.php?action=get").body);
    ASSERT_TRUE(list);
    // The list rises, so the best score is last, at index 99. The board holds 100 rows: ABC with 0
    // has dropped off and the lowest score is now 1.
    EXPECT_EQ(list->entries[99].Score, 12345);
    EXPECT_EQ(scores::EntryName(list->entries[99]), "WIN");
    EXPECT_EQ(list->entries[0].Score, 1);
}

TEST_F(RouterTest, RelativeTargetReachesTheScriptWhenThePathIsEmpty) {
    settings.scriptPath = "";
    MakeRouter();
    const auto answer = Get(std::string(net::kScriptName) + "?action=get");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_TRUE(net::ParseHighscoreList(answer.body));
}

TEST_F(RouterTest, KeyExpiresAfterItsLifetime) {
    settings.board.keyTtlSeconds = 100;
    MakeRouter();
    const auto upload = Swap(DefaultList(), {{"ABC", 0}}, {{"OLD", 500}});
    const auto first = Download();
    const auto second = Download();
    // Both keys are exactly 100 seconds old here, which still counts as live. One second more and
    // the second is refused, and its list leaves the board as it was.
    wall += 100;
    EXPECT_EQ(Save(first, upload), 200u);
    wall += 1;
    EXPECT_EQ(Save(second, Swap(upload, {{"OLD", 500}}, {{"LATE", 600}})), 403u);
    EXPECT_EQ(RowsOf(*board->Board()).front().name, "OLD");
}

TEST_F(RouterTest, SavesAreLimitedPerKeyAndPerAddress) {
    settings.board.savesPerKeyPerMinute = 2;
    settings.savesPerAddress.perMinute = 4; // every save asked for counts, refused ones too
    MakeRouter();
    // The unchanged list adds no rows, so a save of it costs the address one and no more. The save
    // refused for its key still uses up the third of the address's four.
    const auto list = DefaultList();
    const auto key = Download();
    EXPECT_EQ(Save(key, list), 200u);
    EXPECT_EQ(Save(key, list), 200u);
    EXPECT_EQ(Save(key, list), 429u);        // the key is spent
    EXPECT_EQ(Save(Download(), list), 200u); // a new key, fourth save of the address
    EXPECT_EQ(Save(Download(), list), 429u); // the address is spent
    EXPECT_EQ(Save(Download("10.0.0.2"), list, "10.0.0.2"), 200u);
    monotonic += 30s;                 // the address's limit runs on this clock,
    wall += 30;                       // the key's, counted in the database, on this one
    EXPECT_EQ(Save(key, list), 200u); // both refilled by one
}

TEST_F(RouterTest, DownloadsAreLimitedPerAddress) {
    settings.downloadsPerAddress.perMinute = 2;
    MakeRouter();
    EXPECT_EQ(Get("/highscore2.php?action=get").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get").status, 429u);
    EXPECT_EQ(Get("/highscore2.php?action=get", "10.0.0.9").status, 200u);
}

TEST_F(RouterTest, OtherRequestsGetPlainErrors) {
    EXPECT_EQ(Get("/nothing-here").status, 404u);
    EXPECT_EQ(Get("/highscore2.php").status, 400u);
    EXPECT_EQ(Get("/highscore2.php?action=delete").status, 400u);
    // An action given twice is refused rather than settled by taking the first or the last.
    EXPECT_EQ(Get("/highscore2.php?action=get&action=save").status, 400u);
    const auto post = router->Handle({"POST", "/highscore2.php?action=get", "10.0.0.1"});
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(HeaderOf(post, "Allow"), "GET, HEAD");
    EXPECT_EQ(Get("/" + std::string(5000, 'a')).status, 414u);
}

TEST_F(RouterTest, TargetsUpToTheLimitAreServed) {
    const std::string download = "/highscore2.php?action=get&pad=";
    // Pads the target to exactly `size` bytes: the prefix has 31, so 4096 takes 4065 x's. A size
    // below 31 would wrap around in the unsigned subtraction.
    const auto sized = [&](std::size_t size) { return download + std::string(size - download.size(), 'x'); };
    ASSERT_EQ(sized(kMaxTargetLength).size(), 4096u);
    EXPECT_EQ(Get(sized(kMaxTargetLength)).status, 200u);
    EXPECT_EQ(Get(sized(kMaxTargetLength + 1)).status, 414u);
}

TEST_F(RouterTest, ParameterNamesArePercentDecoded) {
    // %61 is the letter a. Names are compared after decoding; otherwise the escaped spelling would
    // slip past the check for duplicates.
    const auto answer = Get("/highscore2.php?%61ction=get");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_TRUE(net::ParseHighscoreList(answer.body));
    EXPECT_EQ(Get("/highscore2.php?%61ction=get&action=get").status, 400u); // the same name twice
}

TEST_F(RouterTest, ATargetHoldingAZeroByteIsRefusedAndDoesNothing) {
    // Counts the calls to the key source, which shows whether a key was made even when the answer
    // is an error.
    int keysMade = 0;
    keys = [&keysMade]() -> std::optional<std::int32_t> { return ++keysMade; };
    MakeRouter();
    // The lengths are given because a string built from a bare literal would end at the zero byte:
    // 26 characters and the zero make 27.
    for (const auto& target : {std::string("/highscore2.php?action=get\0", 27),
                               std::string("/highscore2.php\0?action=get", 27), std::string("/\0", 2)}) {
        EXPECT_EQ(Get(target).status, 400u);
    }
    EXPECT_EQ(keysMade, 0);
}

TEST_F(RouterTest, HeadOnTheScriptIsRefusedAndHandsOutNoKey) {
    int keysMade = 0;
    keys = [&keysMade]() -> std::optional<std::int32_t> { return ++keysMade; };
    MakeRouter();
    const auto key = Download();
    ASSERT_EQ(keysMade, 1);
    // Both targets would be served as GET, since the save has a live key and a valid list, so the
    // method alone is at fault. HED with 900 would top the board had the save gone through.
    for (const auto& target : {std::string("/highscore2.php?action=get"),
                               "/highscore2.php?action=save&key=" + net::WriteNumber(key) + "&scores=" +
                                   net::UploadScoreList(ToTable(Swap(DefaultList(), {{"ABC", 0}}, {{"HED", 900}})))}) {
        const auto answer = router->Handle({"HEAD", target, "10.0.0.1"});
        EXPECT_EQ(answer.status, 405u);
        EXPECT_EQ(HeaderOf(answer, "Allow"), "GET");
    }
    EXPECT_EQ(keysMade, 1);
    EXPECT_EQ(RowsOf(*board->Board()).front().name, "ABC");
    EXPECT_TRUE(board->RecentSaves(5)->empty());
    // HEAD still answers where it changes nothing.
    EXPECT_EQ(router->Handle({"HEAD", "/", "10.0.0.1"}).status, 200u);
    EXPECT_EQ(router->Handle({"HEAD", "/trevanik/server2.html", "10.0.0.1"}).status, 200u);
}

TEST_F(RouterTest, PageShowsTheBoardBestFirst) {
    const auto key = Download();
    // The name is markup, so the page must escape it. 777 beats the default best of 99, so its
    // cell has to come earlier in the page.
    ASSERT_EQ(Save(key, Swap(DefaultList(), {{"ABC", 0}}, {{"<b>", 777}})), 200u);
    for (const auto* target : {"/", "/index.html"}) {
        const auto answer = Get(target);
        ASSERT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.contentType, "text/html; charset=utf-8");
        const auto top = answer.body.find("&lt;b&gt;</td><td class=\"score\">777");
        EXPECT_NE(top, std::string::npos);
        EXPECT_LT(top, answer.body.find(">99</td>"));
    }
}

} // namespace
} // namespace service::test
