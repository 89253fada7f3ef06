// What the SQLite store leaves in its file: each board once, however many keys hand it out,
// nothing kept for keys that expired, and the pages that frees given back.
#include "RawDatabase.h"
#include "ServiceTestSupport.h"

#include "service/storage/EntryBlob.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>

namespace service::test {
namespace {

constexpr std::int64_t kTtl = 3600;
constexpr UnixTime kNow = 1'700'000'000;

class StorageLayoutTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string path = (dir.Path() / "h.sqlite").string();
    BoardRules rules = TestRules(kTtl);
    std::unique_ptr<Highscores> storage;

    void Open() { storage = OpenSqliteBoard(path, rules); }
};

TEST_F(StorageLayoutTest, ABoardVersionGoesOnceNoLiveKeyNamesIt) {
    Open();
    ASSERT_TRUE(storage);
    RawDatabase raw(path);
    const auto first = storage->IssueList("10.0.0.1", kNow, Keys({1}));
    ASSERT_TRUE(first);
    const auto withX = Swap(first->board->entries, {{"ABC", 0}}, {{"X", 500}});
    ASSERT_EQ(storage->ApplySave(1, withX, "10.0.0.1", kNow).added.size(), 1u);
    const auto second = storage->IssueList("10.0.0.1", kNow, Keys({2}));
    ASSERT_TRUE(second);
    // Two board changes under key 2: the board between them was never handed out.
    const auto withY = Swap(second->board->entries, {{"ABC", 1}}, {{"Y", 600}});
    ASSERT_EQ(storage->ApplySave(2, withY, "10.0.0.1", kNow).added.size(), 1u);
    const auto withZ = Swap(withY, {{"ABC", 2}}, {{"Z", 700}});
    ASSERT_EQ(storage->ApplySave(2, withZ, "10.0.0.1", kNow).added.size(), 1u);
    // Both keys still merge against the lists they were handed, after the pruning their time brings.
    EXPECT_EQ(storage->ApplySave(1, withX, "10.0.0.1", kNow + 1).added.size(), 0u);
    EXPECT_EQ(storage->ApplySave(2, withZ, "10.0.0.1", kNow + 1).added.size(), 0u);
    // Kept: the board of key 1, the board of key 2, and the board of now.
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board_versions"), 3);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board_versions WHERE id IN (" + std::to_string(first->board->id) + ", " +
                         std::to_string(second->board->id) + ")"),
              2);
}

TEST_F(StorageLayoutTest, AStreamOfReplayedUploadsDoesNotGrowTheFile) {
    rules = TestRules(100);
    rules.saveRetentionSeconds = 100;
    Open();
    ASSERT_TRUE(storage);
    auto raw = std::make_unique<RawDatabase>(path);
    constexpr int kSavesPerRound = 40;
    const std::string client = "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff";
    const auto round = [&](std::int32_t r) {
        const UnixTime at = kNow + r * 10;
        const auto issued = storage->IssueList(client, at, Keys({r + 1}));
        ASSERT_TRUE(issued);
        const auto upload = Swap(issued->board->entries, {issued->board->entries.back()}, {{"R", 1000 + r}});
        std::vector<std::future<SaveOutcome>> outcomes;
        for (int i = 0; i < kSavesPerRound; ++i) {
            auto promise = std::make_shared<std::promise<SaveOutcome>>();
            outcomes.push_back(promise->get_future());
            storage->ApplySaveAsync(r + 1, upload, client, at,
                                    [promise](SaveOutcome outcome) { promise->set_value(std::move(outcome)); });
        }
        for (auto& outcome : outcomes) {
            ASSERT_EQ(outcome.get().status, SaveStatus::Saved);
        }
    };
    const auto usedPages = [&] { return raw->Number("PRAGMA page_count") - raw->Number("PRAGMA freelist_count"); };
    std::int32_t r = 0;
    for (; r < 20; ++r) {
        round(r);
    }
    const auto early = usedPages();
    for (; r < 80; ++r) {
        round(r);
    }
    // Had nothing gone, 60 more rounds would take some 35 pages more: 2,400 rows of saves.
    EXPECT_LE(usedPages(), early + 6);
    EXPECT_LE(raw->Number("SELECT COUNT(*) FROM saves"), 11 * kSavesPerRound);
    EXPECT_LE(raw->Number("SELECT COUNT(*) FROM issued_keys"), 11);
    EXPECT_LE(raw->Number("SELECT COUNT(*) FROM board_versions"), 12);
    // Free pages are given back once there are a few, so the file stays near what it uses.
    const auto pageSize = raw->Number("PRAGMA page_size");
    storage.reset();
    raw.reset(); // the last connection to close moves the log into the file
    EXPECT_LE(static_cast<std::int64_t>(std::filesystem::file_size(path)), (early + 6 + 64) * pageSize);
}

TEST_F(StorageLayoutTest, PagesFreedAfterAFloodOfKeysAreGivenBack) {
    Open();
    ASSERT_TRUE(storage);
    RawDatabase raw(path);
    ASSERT_TRUE(storage->IssueList("10.0.0.1", kNow, Keys({1})));
    const auto before = raw.Number("PRAGMA page_count");
    constexpr std::int32_t kFlood = 8000;
    std::vector<std::future<bool>> issued;
    for (std::int32_t key = 2; key <= kFlood; ++key) {
        auto promise = std::make_shared<std::promise<bool>>();
        issued.push_back(promise->get_future());
        storage->IssueListAsync("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", kNow, Keys({key}),
                                [promise](std::optional<IssuedList> list) { promise->set_value(list.has_value()); });
    }
    for (auto& one : issued) {
        ASSERT_TRUE(one.get());
    }
    // Keys handed out from memory are written with the next transaction, after the pruning
    // their time brings: a read of the board is one.
    ASSERT_TRUE(storage->Board());
    const auto flooded = raw.Number("PRAGMA page_count");
    EXPECT_GT(flooded, before + 100);
    // Every key of the flood expires; what they took goes back to the file system.
    ASSERT_TRUE(storage->IssueList("10.0.0.1", kNow + kTtl + 1, Keys({kFlood + 1})));
    ASSERT_TRUE(storage->Board());
    EXPECT_LE(raw.Number("PRAGMA page_count"), before + 4) << "flooded: " << flooded;
}

} // namespace
} // namespace service::test
