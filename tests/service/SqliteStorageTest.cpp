/*
 * Runs the board's rules through SqliteStorage on a database file in a temporary directory. A key
 * is issued together with the board of that moment, an upload under the key is merged against that
 * list, and the board and the log of saves are read back. Issue() has to come before Save() for a
 * key, as a save under a number that is not live is answered with UnknownKey. Times are passed in,
 * so a key expires by adding to kNow and not by waiting.
 */
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>

namespace service::test {
namespace {

constexpr std::int64_t kTtl = 3600;
constexpr UnixTime kNow = 1'700'000'000;

class StorageTest : public ::testing::Test {
protected:
    // `path` is built from `dir`, so `dir` must stay declared first. `storage` comes last and is
    // therefore destroyed first, while the directory still exists.
    TempDir dir;
    std::string path = (dir.Path() / "h.sqlite").string();
    std::unique_ptr<SqliteStorage> storage;

    void SetUp() override { storage = Open(); }

    // Opens the same file at each call, so a test can reopen the database or hold a second
    // connection to it. The result is null on failure, after the reason has been reported.
    std::unique_ptr<SqliteStorage> Open() {
        std::string error;
        auto opened = SqliteStorage::Open(path, error);
        EXPECT_TRUE(opened) << error;
        return opened;
    }

    struct Issued {
        std::int32_t key = 0;
        Entries entries;
    };

    // Offers `key` as the one number to choose from, so the test knows which key it gets. If that
    // number is still live, nothing is issued, the expectation fails and the result is key 0 with
    // an empty list.
    Issued Issue(std::int32_t key, UnixTime at = kNow) {
        auto issued = storage->IssueList("10.0.0.1", at, kTtl, Keys({key}));
        EXPECT_TRUE(issued);
        return issued ? Issued{issued->key, issued->board->entries} : Issued{};
    }

    SaveOutcome Save(std::int32_t key, const Entries& upload, UnixTime at = kNow) {
        return storage->ApplySave(key, upload, "10.0.0.1", at, kTtl);
    }

    Entries BoardRows() { return RowsOf(*storage->Board()); }
};

// The list runs from ABC 99 down to ABC 0, and the first key issued is handed exactly these rows.
TEST_F(StorageTest, NewBoardIsTheLaunchersDefaultList) {
    const auto rows = BoardRows();
    ASSERT_EQ(rows.size(), kBoardSize);
    EXPECT_EQ(P(rows.front()), P({"ABC", 99}));
    EXPECT_EQ(P(rows.back()), P({"ABC", 0}));
    const auto issued = Issue(42);
    EXPECT_EQ(issued.key, 42);
    EXPECT_EQ(P(issued.entries), P(rows));
}

TEST_F(StorageTest, ForgedKeyChangesNothing) {
    Issue(42);
    const auto before = BoardRows();
    // Key 42 is live and 43 was never issued, so the refusal comes from the number alone. Neither
    // the board nor the log of saves takes any notice of it.
    EXPECT_EQ(Save(43, Swap(DefaultList(), {{"ABC", 0}}, {{"CHT", 9999}})).status, SaveStatus::UnknownKey);
    EXPECT_EQ(P(BoardRows()), P(before));
    EXPECT_TRUE(storage->RecentSaves(5)->empty());
}

TEST_F(StorageTest, SavesUnderOneKeyAddEachNewScoreOnce) {
    const auto list = Issue(42).entries;
    const auto firstGame = Swap(list, {{"ABC", 0}}, {{"ME", 500}});
    EXPECT_EQ(Save(42, firstGame).added.size(), 1u);
    EXPECT_EQ(Save(42, firstGame).added.size(), 0u);
    // This upload holds ME 500 twice. One of them was merged under this key before, so one is new.
    // The board then has two ME 500 above ABC 99 to ABC 2, which is why ABC 2 is last.
    const auto secondGame = Swap(firstGame, {{"ABC", 1}}, {{"ME", 500}});
    const auto second = Save(42, secondGame);
    EXPECT_EQ(second.status, SaveStatus::Saved);
    EXPECT_EQ(P(second.added), P(Entries{{"ME", 500}})); // the same score twice is two entries
    const auto rows = BoardRows();
    EXPECT_EQ(P(Entries(rows.begin(), rows.begin() + 3)), P(Entries{{"ME", 500}, {"ME", 500}, {"ABC", 99}}));
    EXPECT_EQ(P(rows.back()), P({"ABC", 2}));
    EXPECT_EQ(storage->RecentSaves(10)->size(), 3u); // the save that added nothing is recorded too
}

TEST_F(StorageTest, PlayersWithDifferentKeysBothKeepTheirScores) {
    const auto a = Issue(1).entries;
    const auto b = Issue(2).entries;
    EXPECT_EQ(Save(1, Swap(a, {{"ABC", 0}}, {{"AAA", 500}})).added.size(), 1u);
    // Key 2's list was issued before AAA 500 was saved and so lacks it. A score missing from an
    // upload is not taken off the board, and both players' scores stay.
    EXPECT_EQ(Save(2, Swap(b, {{"ABC", 0}}, {{"BBB", 400}})).added.size(), 1u);
    EXPECT_EQ(Save(1, Swap(a, {{"ABC", 0}}, {{"AAA", 500}})).added.size(), 0u);
    const auto rows = BoardRows();
    EXPECT_EQ(P(Entries(rows.begin(), rows.begin() + 3)), P(Entries{{"AAA", 500}, {"BBB", 400}, {"ABC", 99}}));
    EXPECT_EQ(rows.size(), kBoardSize);
}

TEST_F(StorageTest, AKeyMergesAgainstTheListItWasHandedNotTheBoardOfNow) {
    // Both keys are issued before either saves, so they start from the same list, with ABC 0 in
    // it.
    const auto a = Issue(1).entries;
    const auto b = Issue(2).entries;
    ASSERT_EQ(Save(2, Swap(b, {{"ABC", 0}}, {{"X", 500}})).added.size(), 1u); // "ABC 0" leaves the board
    // Key 1 still holds "ABC 0": only the new score counts, though "ABC 0" is no longer on the board.
    EXPECT_EQ(P(Save(1, Swap(a, {{"ABC", 1}}, {{"Y", 300}})).added), P(Entries{{"Y", 300}}));
}

TEST_F(StorageTest, SavesQueuedTogetherApplyInTheOrderTheyCame) {
    constexpr std::int32_t kKeys = 8;
    for (std::int32_t k = 1; k <= kKeys; ++k) {
        Issue(k);
    }
    // All queued at once, so they share batches; equal scores rank by arrival.
    std::vector<std::future<SaveOutcome>> outcomes;
    for (std::int32_t k = 1; k <= kKeys; ++k) {
        // The callback shares ownership of the promise, which keeps it alive after this pass of
        // the loop until the outcome is set.
        auto promise = std::make_shared<std::promise<SaveOutcome>>();
        outcomes.push_back(promise->get_future());
        storage->ApplySaveAsync(k, Swap(DefaultList(), {{"ABC", 0}}, {{"Q" + std::to_string(k), 500}}), "10.0.0.1",
                                kNow, kTtl, {},
                                [promise](SaveOutcome outcome) { promise->set_value(std::move(outcome)); });
    }
    for (auto& outcome : outcomes) {
        // get() waits for the outcome, so by the time the board is read below the saves have been
        // applied.
        const auto result = outcome.get();
        EXPECT_EQ(result.status, SaveStatus::Saved);
        EXPECT_EQ(result.added.size(), 1u);
    }
    const auto rows = BoardRows();
    for (std::int32_t k = 1; k <= kKeys; ++k) {
        // With equal scores the earlier save ranks higher: key 1 is at index 0, key 8 at index 7.
        EXPECT_EQ(P(rows[static_cast<std::size_t>(k - 1)]), P({"Q" + std::to_string(k), 500}));
    }
}

TEST_F(StorageTest, KeysAreUniqueAmongLiveKeysAndExpire) {
    EXPECT_EQ(Issue(7).key, 7);
    // Numbers are tried in turn: 7 is live and is passed over twice, then 8 is free. When the
    // numbers run out, or there were none, no list is issued.
    const auto second = storage->IssueList("10.0.0.2", kNow, kTtl, Keys({7, 7, 8}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key, 8);
    EXPECT_FALSE(storage->IssueList("10.0.0.2", kNow, kTtl, Keys({7, 8})));
    EXPECT_FALSE(storage->IssueList("10.0.0.2", kNow, kTtl, Keys({})));
    EXPECT_EQ(Save(7, DefaultList(), kNow + kTtl + 1).status, SaveStatus::UnknownKey);
}

TEST_F(StorageTest, AReissuedKeyNumberStartsWithNothingMerged) {
    const auto first = Issue(7).entries;
    ASSERT_EQ(Save(7, Swap(first, {{"ABC", 0}}, {{"X", 500}})).added.size(), 1u);
    const UnixTime later = kNow + kTtl + 1;
    const auto again = Issue(7, later).entries; // the old key 7 is forgotten, the number free
    // The new list already has one X 500 from the old key's save, and this upload has two. If the
    // scores merged under the old key 7 were still remembered, the second would pass for a repeat
    // and nothing would be added.
    const auto upload = Swap(again, {{"ABC", 1}}, {{"X", 500}});
    EXPECT_EQ(P(Save(7, upload, later).added), P(Entries{{"X", 500}}));
}

TEST_F(StorageTest, EverythingSurvivesReopening) {
    const auto list = Issue(42).entries;
    // The name is two bytes that are not valid UTF-8, so it comes back intact only if names are
    // stored as plain bytes.
    ASSERT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"\xE9\xFF", 500}}), kNow + 5).status, SaveStatus::Saved);
    const auto before = BoardRows();
    // Closes the first storage before the second opens; the assignment alone would open the new
    // one while the old one still held the file.
    storage.reset();
    storage = Open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(P(BoardRows()), P(before));
    EXPECT_EQ(P(BoardRows().front()), P({"\xE9\xFF", 500}));
    const auto saves = storage->RecentSaves(5);
    ASSERT_EQ(saves->size(), 1u);
    EXPECT_EQ((*saves)[0].key, 42);
    EXPECT_EQ((*saves)[0].client, "10.0.0.1");
    EXPECT_EQ((*saves)[0].time, kNow + 5);
    // The key is still live after reopening: a repeat adds nothing.
    EXPECT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"\xE9\xFF", 500}})).added.size(), 0u);
}

TEST_F(StorageTest, RemovingARankRefillsTheBottom) {
    const auto list = Issue(42).entries;
    ASSERT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"CHT", 9999}, {"NEG", -5}})).status, SaveStatus::Saved);
    // Ranks count from 1, so this takes the top row, CHT 9999. Ranks 0 and 101 lie outside the
    // board and are refused below.
    const auto removed = storage->RemoveRank(1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(P(*removed), P({"CHT", 9999}));
    const auto rows = BoardRows();
    ASSERT_EQ(rows.size(), kBoardSize);
    EXPECT_EQ(P(rows.front()), P({"ABC", 99}));
    EXPECT_EQ(P(rows.back()), P({"ABC", 0})); // the refill row goes below everything
    EXPECT_FALSE(storage->RemoveRank(0));
    EXPECT_FALSE(storage->RemoveRank(101));
    // A repeat of the save does not bring the removed score back.
    EXPECT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"CHT", 9999}, {"NEG", -5}})).added.size(), 0u);
}

TEST_F(StorageTest, SecondConnectionSeesAndChangesTheSameBoard) {
    // As the moderation command does while the service runs.
    auto moderator = Open();
    ASSERT_TRUE(moderator);
    const auto list = Issue(42).entries;
    ASSERT_EQ(Save(42, Swap(list, {{"ABC", 0}}, {{"CHT", 9999}})).status, SaveStatus::Saved);
    EXPECT_EQ(P(RowsOf(*moderator->Board()).front()), P({"CHT", 9999}));
    // The removal is made through one storage and seen through the other. The save that brought
    // CHT 9999 stays in the log all the same.
    ASSERT_TRUE(moderator->RemoveRank(1));
    EXPECT_EQ(P(BoardRows().front()), P({"ABC", 99}));
    const auto saves = moderator->RecentSaves(1);
    ASSERT_EQ(saves->size(), 1u);
    EXPECT_EQ(P((*saves)[0].added), P(Entries{{"CHT", 9999}}));
}

TEST_F(StorageTest, RecentSavesComeNewestFirst) {
    const auto list = Issue(42).entries;
    for (std::int32_t i = 0; i < 4; ++i) {
        // The four uploads add S 1000 to S 1003 one second apart, so a limit of 2 must return 1003
        // and then 1002.
        Save(42, Swap(list, {{"ABC", 0}}, {{"S", 1000 + i}}), kNow + i);
    }
    const auto saves = storage->RecentSaves(2);
    ASSERT_EQ(saves->size(), 2u);
    EXPECT_EQ(P((*saves)[0].added), P(Entries{{"S", 1003}}));
    EXPECT_EQ(P((*saves)[1].added), P(Entries{{"S", 1002}}));
    EXPECT_GT((*saves)[0].id, (*saves)[1].id);
}

TEST(StorageOpenTest, FailsOnAPathThatCannotBeAFile) {
    TempDir dir;
    std::string error;
    // SQLite creates a missing file but not a missing directory, so opening fails and `error` has
    // to say why.
    EXPECT_FALSE(SqliteStorage::Open((dir.Path() / "missing" / "h.sqlite").string(), error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace service::test
