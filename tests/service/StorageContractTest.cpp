// What the board's rules promise whichever database keeps the board: one suite, run on a SQLite
// file and on a PostgreSQL database.
#include "TestDatabase.h"

#include "service/storage/postgres/PgSchema.h"
#include "service/storage/sqlite/SqliteSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace service::test {
namespace {

constexpr std::int64_t kTtl = 3600;
constexpr UnixTime kNow = 1'700'000'000;

class StorageContract : public ::testing::TestWithParam<Backend> {
protected:
    TestDatabase database{GetParam()};
    BoardRules rules = TestRules(kTtl);
    std::unique_ptr<Highscores> board;

    void SetUp() override {
        ASSERT_TRUE(database.Ok());
        Open();
    }

    void Open() {
        board.reset();
        board = database.Open(rules);
        ASSERT_TRUE(board);
    }

    Entries Issue(std::int32_t key, UnixTime at = kNow) {
        auto issued = board->IssueList("10.0.0.1", at, Keys({key}));
        EXPECT_TRUE(issued);
        return issued ? issued->board->entries : Entries{};
    }

    SaveOutcome Save(std::int32_t key, const Entries& upload, UnixTime at = kNow) {
        return board->ApplySave(key, upload, "10.0.0.1", at);
    }

    Entries BoardRows() { return RowsOf(*board->Board()); }

    // Keys handed out from memory (SQLite) reach the database with the next transaction, which
    // runs after the pruning the calls before it brought: a read of the board is one.
    void LetKeysReachTheDatabase() { ASSERT_TRUE(board->Board()); }
};

TEST_P(StorageContract, ANewBoardIsTheLaunchersDefaultList) {
    const auto rows = BoardRows();
    ASSERT_EQ(rows.size(), kBoardSize);
    EXPECT_EQ(P(rows.front()), P({"ABC", 99}));
    EXPECT_EQ(P(rows.back()), P({"ABC", 0}));
    EXPECT_EQ(P(Issue(42)), P(rows));
    // Opening it again keeps the board as it is.
    Open();
    EXPECT_EQ(P(BoardRows()), P(rows));
}

TEST_P(StorageContract, AForgedKeyChangesNothing) {
    Issue(42);
    const auto before = BoardRows();
    EXPECT_EQ(Save(43, Swap(DefaultList(), {{"ABC", 0}}, {{"CHT", 9999}})).status, SaveStatus::UnknownKey);
    EXPECT_EQ(P(BoardRows()), P(before));
    EXPECT_TRUE(board->RecentSaves(5)->empty());
}

TEST_P(StorageContract, SavesUnderOneKeyAddEachNewScoreOnce) {
    const auto list = Issue(42);
    const auto firstGame = Swap(list, {{"ABC", 0}}, {{"ME", 500}});
    EXPECT_EQ(Save(42, firstGame).added.size(), 1u);
    EXPECT_EQ(Save(42, firstGame).added.size(), 0u);
    const auto secondGame = Swap(firstGame, {{"ABC", 1}}, {{"ME", 500}});
    const auto second = Save(42, secondGame);
    EXPECT_EQ(second.status, SaveStatus::Saved);
    EXPECT_EQ(P(second.added), P(Entries{{"ME", 500}})); // the same score twice is two entries
    const auto rows = BoardRows();
    EXPECT_EQ(P(Entries(rows.begin(), rows.begin() + 3)), P(Entries{{"ME", 500}, {"ME", 500}, {"ABC", 99}}));
    EXPECT_EQ(P(rows.back()), P({"ABC", 2}));
    EXPECT_EQ(board->RecentSaves(10)->size(), 3u); // the save that added nothing is recorded too
}

TEST_P(StorageContract, PlayersWithDifferentKeysBothKeepTheirScores) {
    const auto a = Issue(1);
    const auto b = Issue(2);
    EXPECT_EQ(Save(1, Swap(a, {{"ABC", 0}}, {{"AAA", 500}})).added.size(), 1u);
    EXPECT_EQ(Save(2, Swap(b, {{"ABC", 0}}, {{"BBB", 400}})).added.size(), 1u);
    EXPECT_EQ(Save(1, Swap(a, {{"ABC", 0}}, {{"AAA", 500}})).added.size(), 0u);
    const auto rows = BoardRows();
    EXPECT_EQ(P(Entries(rows.begin(), rows.begin() + 3)), P(Entries{{"AAA", 500}, {"BBB", 400}, {"ABC", 99}}));
    EXPECT_EQ(rows.size(), kBoardSize);
}

TEST_P(StorageContract, AKeyMergesAgainstTheListItWasHandedNotTheBoardOfNow) {
    const auto a = Issue(1);
    const auto b = Issue(2);
    ASSERT_EQ(Save(2, Swap(b, {{"ABC", 0}}, {{"X", 500}})).added.size(), 1u); // "ABC 0" leaves the board
    // Key 1 still holds "ABC 0": only the new score counts, though "ABC 0" is no longer on the board.
    EXPECT_EQ(P(Save(1, Swap(a, {{"ABC", 1}}, {{"Y", 300}})).added), P(Entries{{"Y", 300}}));
}

TEST_P(StorageContract, SavesQueuedTogetherApplyInTheOrderTheyCame) {
    constexpr std::int32_t kKeys = 8;
    for (std::int32_t k = 1; k <= kKeys; ++k) {
        Issue(k);
    }
    // All queued at once, so they share batches; equal scores rank by arrival. Key 1 saves
    // twice: its second save adds only what its first did not.
    std::vector<std::future<SaveOutcome>> outcomes;
    const auto queue = [&](std::int32_t key, const Entries& upload) {
        auto promise = std::make_shared<std::promise<SaveOutcome>>();
        outcomes.push_back(promise->get_future());
        board->ApplySaveAsync(key, upload, "10.0.0.1", kNow,
                              [promise](SaveOutcome outcome) { promise->set_value(std::move(outcome)); });
    };
    for (std::int32_t k = 1; k <= kKeys; ++k) {
        queue(k, Swap(DefaultList(), {{"ABC", 0}}, {{"Q" + std::to_string(k), 500}}));
    }
    queue(1, Swap(DefaultList(), {{"ABC", 0}, {"ABC", 1}}, {{"Q1", 500}, {"Q1", 600}}));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto result = outcomes[i].get();
        EXPECT_EQ(result.status, SaveStatus::Saved);
        EXPECT_EQ(P(result.added),
                  P(Entries{i < kKeys ? net::ListEntry{"Q" + std::to_string(i + 1), 500} : net::ListEntry{"Q1", 600}}));
    }
    const auto rows = BoardRows();
    EXPECT_EQ(P(rows[0]), P({"Q1", 600}));
    for (std::int32_t k = 1; k <= kKeys; ++k) {
        EXPECT_EQ(P(rows[static_cast<std::size_t>(k)]), P({"Q" + std::to_string(k), 500}));
    }
}

TEST_P(StorageContract, KeysAreUniqueAmongLiveKeysAndExpire) {
    EXPECT_EQ(board->IssueList("10.0.0.2", kNow, Keys({7}))->key, 7);
    const auto second = board->IssueList("10.0.0.2", kNow, Keys({7, 7, 8}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key, 8);
    EXPECT_FALSE(board->IssueList("10.0.0.2", kNow, Keys({7, 8})));
    EXPECT_FALSE(board->IssueList("10.0.0.2", kNow, Keys({})));
    EXPECT_EQ(Save(7, DefaultList(), kNow + kTtl).status, SaveStatus::Saved); // the last second of its life
    EXPECT_EQ(Save(7, DefaultList(), kNow + kTtl + 1).status, SaveStatus::UnknownKey);
}

TEST_P(StorageContract, AReissuedKeyNumberStartsWithNothingMerged) {
    const auto first = Issue(7);
    ASSERT_EQ(Save(7, Swap(first, {{"ABC", 0}}, {{"X", 500}})).added.size(), 1u);
    const UnixTime later = kNow + kTtl + 1;
    const auto again = Issue(7, later); // the old key 7 has expired: the number is free
    const auto upload = Swap(again, {{"ABC", 1}}, {{"X", 500}});
    EXPECT_EQ(P(Save(7, upload, later).added), P(Entries{{"X", 500}}));
}

// Hears what the storage tells the metrics.
class RecordingObserver final : public StoreObserver {
public:
    void Committed(std::size_t jobs, std::chrono::steady_clock::duration) override {
        std::lock_guard lock(mutex_);
        batches_.push_back(jobs);
    }
    void Pruned(const PruneCount& count) override {
        std::lock_guard lock(mutex_);
        prunings_.push_back(count);
    }
    std::vector<std::size_t> Batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    std::vector<PruneCount> Prunings() {
        std::lock_guard lock(mutex_);
        return prunings_;
    }

private:
    std::mutex mutex_;
    std::vector<std::size_t> batches_;
    std::vector<PruneCount> prunings_;
};

TEST_P(StorageContract, PruningTellsTheRowsItDeletedAndTheKeysLeftLiveAndCommitsTellTheirBatch) {
    RecordingObserver observer;
    board.reset();
    board = database.Open(rules, 4, &observer);
    ASSERT_TRUE(board);
    for (const std::int32_t key : {1, 2, 3}) {
        Issue(key); // the first call prunes a new database
    }
    // A save (on the board's connection, after the pruning its call brings) of a key never
    // issued, at times when the three keys have expired: each pruning is told before it returns.
    EXPECT_EQ(Save(99, DefaultList(), kNow + kTtl + 1).status, SaveStatus::UnknownKey);
    Issue(4, kNow + kTtl + 1);
    EXPECT_EQ(Save(99, DefaultList(), kNow + kTtl + 2).status, SaveStatus::UnknownKey);
    const auto prunings = observer.Prunings();
    ASSERT_EQ(prunings.size(), 3u);
    EXPECT_TRUE(prunings[1].ran);
    EXPECT_EQ(prunings[1].rowsDeleted, 3u); // the expired keys; their board version is the board of now
    EXPECT_EQ(prunings[1].liveKeys, 0u);
    EXPECT_EQ(prunings[2].rowsDeleted, 0u);
    EXPECT_EQ(prunings[2].liveKeys, 1u);
    const auto batches = observer.Batches();
    EXPECT_FALSE(batches.empty());
    EXPECT_TRUE(std::ranges::all_of(batches, [](std::size_t jobs) { return jobs >= 1; }));

    std::promise<bool> pinged;
    board->PingAsync([&pinged](bool answered) { pinged.set_value(answered); });
    EXPECT_TRUE(pinged.get_future().get());
}

TEST_P(StorageContract, EverythingSurvivesReopening) {
    const auto list = Issue(42);
    ASSERT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"\xE9\xFF", 500}}), kNow + 5).status, SaveStatus::Saved);
    const auto before = BoardRows();
    Open();
    EXPECT_EQ(P(BoardRows()), P(before));
    EXPECT_EQ(P(BoardRows().front()), P({"\xE9\xFF", 500}));
    const auto saves = board->RecentSaves(5);
    ASSERT_EQ(saves->size(), 1u);
    EXPECT_EQ((*saves)[0].key, 42);
    EXPECT_EQ((*saves)[0].client, "10.0.0.1");
    EXPECT_EQ((*saves)[0].time, kNow + 5);
    // The key is still live after reopening: a repeat adds nothing.
    EXPECT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"\xE9\xFF", 500}})).added.size(), 0u);
}

TEST_P(StorageContract, ASecondOpeningSeesAndChangesTheSameBoard) {
    // As the moderation command does while the service runs.
    auto moderator = database.Open(rules);
    ASSERT_TRUE(moderator);
    const auto list = Issue(42);
    ASSERT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"CHT", 9999}})).status, SaveStatus::Saved);
    EXPECT_EQ(P(RowsOf(*moderator->Board()).front()), P({"CHT", 9999}));
    ASSERT_TRUE(moderator->RemoveRank(1, kNow));
    EXPECT_EQ(P(BoardRows().front()), P({"ABC", 99}));
    const auto saves = moderator->RecentSaves(1);
    ASSERT_EQ(saves->size(), 1u);
    EXPECT_EQ(P((*saves)[0].added), P(Entries{{"CHT", 9999}}));
    // Saves after the removal merge into the board the moderator left.
    ASSERT_EQ(Save(42, Swap(list, {{"ABC", 0}, {"ABC", 1}}, {{"CHT", 9999}, {"NEW", 5}})).added.size(), 1u);
    EXPECT_EQ(P(BoardRows().front()), P({"ABC", 99}));
}

TEST_P(StorageContract, RecentSavesComeNewestFirst) {
    const auto list = Issue(42);
    for (std::int32_t i = 0; i < 4; ++i) {
        Save(42, Swap(list, {{"ABC", 0}}, {{"S", 1000 + i}}), kNow + i);
    }
    const auto saves = board->RecentSaves(2);
    ASSERT_EQ(saves->size(), 2u);
    EXPECT_EQ(P((*saves)[0].added), P(Entries{{"S", 1003}}));
    EXPECT_EQ(P((*saves)[1].added), P(Entries{{"S", 1002}}));
    EXPECT_GT((*saves)[0].id, (*saves)[1].id);
}

// The per-key limit is kept with the key: it holds across reopening (and so across services).
TEST_P(StorageContract, AKeysSavesAMinuteAreCountedInTheDatabase) {
    rules.savesPerKeyPerMinute = 2;
    Open();
    const auto list = Issue(42);
    Issue(43);
    EXPECT_EQ(Save(42, list).status, SaveStatus::Saved);
    EXPECT_EQ(Save(42, list).status, SaveStatus::Saved);
    EXPECT_EQ(Save(42, list).status, SaveStatus::Refused);
    EXPECT_EQ(Save(43, list).status, SaveStatus::Saved); // another key has its own
    Open();
    EXPECT_EQ(Save(42, list).status, SaveStatus::Refused);
    EXPECT_EQ(Save(42, list, kNow + 29).status, SaveStatus::Refused);
    EXPECT_EQ(Save(42, list, kNow + 30).status, SaveStatus::Saved); // one back every 30 s
    EXPECT_EQ(Save(42, list, kNow + 30).status, SaveStatus::Refused);
    EXPECT_EQ(board->RecentSaves(10)->size(), 4u); // a refused save is not recorded
}

// --- pruning ---------------------------------------------------------------------------------

TEST_P(StorageContract, EachBoardIsStoredOnceAndForgottenWithItsLastKey) {
    for (std::int32_t key = 1; key <= 20; ++key) {
        Issue(key);
    }
    LetKeysReachTheDatabase();
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM issued_keys"), 20);
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM board_versions"), 1);
    const auto first = board->IssueList("10.0.0.1", kNow, Keys({21}))->board->id;

    const auto upload = Swap(DefaultList(), {{"ABC", 0}}, {{"NEW", 700}});
    ASSERT_EQ(Save(1, upload).status, SaveStatus::Saved);
    const auto changed = board->IssueList("10.0.0.1", kNow, Keys({22}));
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->board->id, first);
    EXPECT_EQ(P(changed->board->entries.front()), P({"NEW", 700}));
    // A save that adds nothing leaves the board, and so its version, as it was.
    ASSERT_EQ(Save(1, upload).added.size(), 0u);
    EXPECT_EQ(board->IssueList("10.0.0.1", kNow, Keys({23}))->board->id, changed->board->id);

    // Every key above expires: their rows go, and so does every board no live key names. (The
    // save comes after the pruning its time brings, whichever connection each runs on.)
    const UnixTime later = kNow + kTtl + 1;
    EXPECT_EQ(Save(1, upload, later).status, SaveStatus::UnknownKey);
    ASSERT_TRUE(board->IssueList("10.0.0.1", later, Keys({24})));
    LetKeysReachTheDatabase();
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM issued_keys"), 1);
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM board_versions"), 1);
    EXPECT_EQ(Save(24, upload, later).added.size(), 0u);
}

TEST_P(StorageContract, BeyondTheBoundTheOldestKeysAreForgotten) {
    rules.maxLiveKeys = 5;
    Open();
    for (std::int32_t key = 1; key <= 8; ++key) {
        Issue(key);
    }
    for (std::int32_t key = 1; key <= 8; ++key) {
        EXPECT_EQ(Save(key, DefaultList(), kNow + 1).status, key <= 3 ? SaveStatus::UnknownKey : SaveStatus::Saved)
            << key;
    }
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM issued_keys"), 5);
    // A lower bound on reopening holds as well.
    rules.maxLiveKeys = 2;
    Open();
    EXPECT_EQ(Save(6, DefaultList(), kNow + 2).status, SaveStatus::UnknownKey);
    EXPECT_EQ(Save(8, DefaultList(), kNow + 2).status, SaveStatus::Saved);
}

TEST_P(StorageContract, SavesAreKeptForTheirRetentionOnly) {
    rules = TestRules(100);
    rules.saveRetentionSeconds = 100;
    Open();
    for (std::int32_t key = 1; key <= 3; ++key) {
        const UnixTime at = kNow + (key - 1) * 60;
        Issue(key, at);
        ASSERT_EQ(Save(key, Swap(DefaultList(), {{"ABC", 0}}, {{"S", key}}), at).status, SaveStatus::Saved);
    }
    // At kNow + 120 the save of kNow is past its 100 s, the one of kNow + 60 is not.
    const auto saves = board->RecentSaves(10);
    ASSERT_TRUE(saves);
    ASSERT_EQ(saves->size(), 2u);
    EXPECT_EQ((*saves)[1].key, 2);
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM saves"), 2);
}

// --- layouts ---------------------------------------------------------------------------------

TEST_P(StorageContract, DatabasesItCannotReadAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* what;
        std::string sqlite;
        std::string postgres;
        const char* message;
    };
    const Case cases[] = {
        {"a newer layout",
         "CREATE TABLE board(id INTEGER); PRAGMA user_version = " + std::to_string(kSqliteSchemaVersion + 1) + ";",
         "CREATE TABLE highscore_schema(version integer); INSERT INTO highscore_schema VALUES (" +
             std::to_string(kPostgresSchemaVersion + 1) + "); CREATE TABLE board(id integer);",
         "written by a newer version of the service (schema version "},
        {"tables of another program", "CREATE TABLE board(id INTEGER, colour TEXT);",
         "CREATE TABLE board(id integer, colour text);", "not a highscore database"},
    };
    board.reset();
    for (const auto& c : cases) {
        TestDatabase other(GetParam());
        ASSERT_TRUE(other.Ok());
        other.Exec(GetParam() == Backend::Sqlite ? c.sqlite : c.postgres);
        const auto tables = other.Tables();
        EXPECT_NE(other.Refusal().find(c.message), std::string::npos) << c.what;
        EXPECT_EQ(other.Tables(), tables) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageContract, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return NameOf(info.param); });

} // namespace
} // namespace service::test
