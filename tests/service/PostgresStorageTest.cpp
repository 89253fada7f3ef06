// What several services sharing one PostgreSQL database see of each other, and what a service
// does when the database goes away and comes back.
#include "PostgresTestServer.h"
#include "TestDatabase.h"

#include "service/storage/OpenStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

constexpr UnixTime kNow = 1'700'000'000;

class SharedDatabaseTest : public ::testing::Test {
protected:
    TestDatabase database{Backend::Postgres};
    BoardRules rules = TestRules();

    void SetUp() override { ASSERT_TRUE(database.Ok()); }
};

TEST_F(SharedDatabaseTest, AKeyNumberIsHandedOutOnceAcrossServices) {
    auto a = database.Open(rules);
    auto b = database.Open(rules);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->IssueList("10.0.0.1", kNow, Keys({7}))->key, 7);
    const auto second = b->IssueList("10.0.0.2", kNow, Keys({7, 8}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key, 8);
    // A key handed out by one service takes saves on the other.
    const auto upload = Swap(DefaultList(), {{"ABC", 0}}, {{"AB", 500}});
    EXPECT_EQ(b->ApplySave(7, upload, "10.0.0.1", kNow).added.size(), 1u);
    EXPECT_EQ(a->ApplySave(7, upload, "10.0.0.1", kNow).added.size(), 0u);
}

TEST_F(SharedDatabaseTest, AKeysSavesAMinuteAreCountedOnceForAllServices) {
    rules.savesPerKeyPerMinute = 3;
    auto a = database.Open(rules);
    auto b = database.Open(rules);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->IssueList("10.0.0.1", kNow, Keys({7})));
    const auto list = DefaultList();
    EXPECT_EQ(a->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Saved);
    EXPECT_EQ(b->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Saved);
    EXPECT_EQ(a->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Saved);
    EXPECT_EQ(b->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Refused);
    EXPECT_EQ(a->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Refused);
}

// Saves from two services at once, many of them under keys the other handed out: every one is
// merged exactly once, as if they had come one after the other.
TEST_F(SharedDatabaseTest, SavesFromTwoServicesAtOnceAllKeepTheirEntries) {
    auto a = database.Open(rules);
    auto b = database.Open(rules);
    ASSERT_TRUE(a && b);
    constexpr int kPlayers = 8;
    constexpr int kRounds = 20;
    std::vector<std::thread> players;
    std::atomic<int> saved{0};
    for (int p = 0; p < kPlayers; ++p) {
        players.emplace_back([&, p] {
            Highscores& from = p % 2 == 0 ? *a : *b;
            Highscores& to = p % 2 == 0 ? *b : *a;
            for (int r = 0; r < kRounds; ++r) {
                const auto issued = from.IssueList("10.0.0.1", kNow, &RandomKey);
                if (!issued) {
                    continue;
                }
                auto upload = issued->board->entries;
                upload.back() = net::ListEntry{"P" + std::to_string(p), 1000 + p * kRounds + r};
                const auto outcome = to.ApplySave(issued->key, upload, "10.0.0.1", kNow);
                saved += outcome.status == SaveStatus::Saved && outcome.added.size() == 1 ? 1 : 0;
            }
        });
    }
    for (auto& player : players) {
        player.join();
    }
    EXPECT_EQ(saved.load(), kPlayers * kRounds);
    // The best 100 of all scores, best first: the default rows have all gone below them.
    const auto board = a->Board();
    ASSERT_TRUE(board);
    ASSERT_EQ(board->size(), kBoardSize);
    for (std::size_t rank = 0; rank < kBoardSize; ++rank) {
        const std::int32_t score = 1000 + kPlayers * kRounds - 1 - static_cast<std::int32_t>(rank);
        EXPECT_EQ(P((*board)[rank].entry), P({"P" + std::to_string((score - 1000) / kRounds), score})) << rank;
    }
    EXPECT_EQ(b->RecentSaves(1000)->size(), static_cast<std::size_t>(kPlayers * kRounds));
}

// While the database cannot be reached, requests fail at once rather than wait; once it is back
// the service works again without a restart.
TEST(PostgresReconnectTest, TheServiceWorksAgainAfterTheDatabaseRestarts) {
    PostgresServer server;
    ASSERT_TRUE(server.Ok());
    PostgresDatabase database(server.Folder());
    ASSERT_TRUE(database.Ok());
    std::string error;
    auto store = OpenStore(database.Uri(), StoreOptions{2}, error);
    auto board = store ? Highscores::Start(std::move(store), TestRules(), error) : nullptr;
    ASSERT_TRUE(board) << error;
    const auto issued = board->IssueList("10.0.0.1", kNow, Keys({7}));
    ASSERT_TRUE(issued);
    const auto upload = Swap(issued->board->entries, {{"ABC", 0}}, {{"RE", 500}});

    // Tries an operation every 100 ms for up to 10 s until it works; how many tries it took.
    const auto tries = [](const std::function<bool()>& works) {
        for (int attempt = 1; attempt <= 100; ++attempt) {
            if (works()) {
                return attempt;
            }
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    };

    ASSERT_TRUE(server.Restart());
    EXPECT_GT(tries([&] { return board->ApplySave(7, upload, "10.0.0.1", kNow).status == SaveStatus::Saved; }), 0);
    EXPECT_GT(tries([&] { return board->IssueList("10.0.0.1", kNow, &RandomKey).has_value(); }), 0);

    ASSERT_TRUE(server.Halt());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(board->IssueList("10.0.0.1", kNow, &RandomKey));
    EXPECT_EQ(board->ApplySave(7, upload, "10.0.0.1", kNow).status, SaveStatus::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    ASSERT_TRUE(server.Resume());
    EXPECT_GT(tries([&] { return board->IssueList("10.0.0.1", kNow, &RandomKey).has_value(); }), 0);
    const auto saves = board->RecentSaves(10);
    ASSERT_TRUE(saves);
    ASSERT_EQ(saves->size(), 1u); // the save made while reconnecting, once
    EXPECT_EQ(P((*saves)[0].added), P(Entries{{"RE", 500}}));
}

TEST(DatabaseDisplayTest, APasswordInAUriIsNeverShown) {
    struct Case {
        const char* given;
        const char* shown;
    };
    const Case cases[] = {
        {"./highscores.sqlite", "./highscores.sqlite"},
        {"postgresql://db.example/scores", "postgresql://db.example/scores"},
        {"postgresql://scores@db.example/scores", "postgresql://scores@db.example/scores"},
        {"postgresql://scores:s3cr%40t@db.example:5433/scores", "postgresql://scores:***@db.example:5433/scores"},
        {"postgres://u:p@h", "postgres://u:***@h"},
        {"postgresql:///scores?host=/run/pg&password=s3cret&user=u",
         "postgresql:///scores?host=/run/pg&password=***&user=u"},
        {"postgresql://u:a@b@h/d?password=x", "postgresql://u:***@h/d?password=***"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabaseForDisplay(c.given), c.shown) << c.given;
    }
}

} // namespace
} // namespace service::test
