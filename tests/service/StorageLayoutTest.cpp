// What the storage leaves in its file: each board once, however many keys hand it out, and
// nothing kept for keys that expired.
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
    StorageLimits limits;
    std::unique_ptr<SqliteStorage> storage;

    void Open() {
        std::string error;
        storage = SqliteStorage::Open(path, error, limits);
        EXPECT_TRUE(storage) << error;
    }
};

TEST_F(StorageLayoutTest, EachBoardIsStoredOnceAndForgottenWithItsLastKey) {
    Open();
    ASSERT_TRUE(storage);
    RawDatabase raw(path);

    std::int64_t first = 0;
    for (std::int32_t key = 1; key <= 20; ++key) {
        const auto issued = storage->IssueList("10.0.0.1", kNow, kTtl, Keys({key}));
        ASSERT_TRUE(issued);
        first = key == 1 ? issued->board->id : first;
        EXPECT_EQ(issued->board->id, first);
    }
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM issued_keys"), 20);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board_versions"), 1);

    const auto upload = Swap(DefaultList(), {{"ABC", 0}}, {{"NEW", 700}});
    ASSERT_EQ(storage->ApplySave(1, upload, "10.0.0.1", kNow, kTtl).status, SaveStatus::Saved);
    const auto changed = storage->IssueList("10.0.0.1", kNow, kTtl, Keys({21}));
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->board->id, first);
    EXPECT_EQ(P(changed->board->entries.front()), P({"NEW", 700}));
    // A save that adds nothing leaves the board, and so its version, as it was.
    ASSERT_EQ(storage->ApplySave(1, upload, "10.0.0.1", kNow, kTtl).added.size(), 0u);
    const auto same = storage->IssueList("10.0.0.1", kNow, kTtl, Keys({22}));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->board->id, changed->board->id);

    // Every key above expires: their rows go, and so does every board no live key names.
    const UnixTime later = kNow + kTtl + 1;
    ASSERT_TRUE(storage->IssueList("10.0.0.1", later, kTtl, Keys({23})));
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM issued_keys"), 1);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board_versions"), 1);
    EXPECT_EQ(storage->ApplySave(1, upload, "10.0.0.1", later, kTtl).status, SaveStatus::UnknownKey);
}

TEST_F(StorageLayoutTest, ABoardVersionGoesOnceNoLiveKeyNamesIt) {
    Open();
    ASSERT_TRUE(storage);
    RawDatabase raw(path);
    const auto first = storage->IssueList("10.0.0.1", kNow, kTtl, Keys({1}));
    ASSERT_TRUE(first);
    const auto withX = Swap(first->board->entries, {{"ABC", 0}}, {{"X", 500}});
    ASSERT_EQ(storage->ApplySave(1, withX, "10.0.0.1", kNow, kTtl).added.size(), 1u);
    const auto second = storage->IssueList("10.0.0.1", kNow, kTtl, Keys({2}));
    ASSERT_TRUE(second);
    // Two board changes under key 2: the board between them was never handed out.
    const auto withY = Swap(second->board->entries, {{"ABC", 1}}, {{"Y", 600}});
    ASSERT_EQ(storage->ApplySave(2, withY, "10.0.0.1", kNow, kTtl).added.size(), 1u);
    const auto withZ = Swap(withY, {{"ABC", 2}}, {{"Z", 700}});
    ASSERT_EQ(storage->ApplySave(2, withZ, "10.0.0.1", kNow + 1, kTtl).added.size(), 1u);
    // Kept: the board of key 1, the board of key 2, and the board of now.
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board_versions"), 3);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board_versions WHERE id IN (" + std::to_string(first->board->id) + ", " +
                         std::to_string(second->board->id) + ")"),
              2);
    // Both keys still merge against the lists they were handed.
    EXPECT_EQ(storage->ApplySave(1, withX, "10.0.0.1", kNow + 1, kTtl).added.size(), 0u);
    EXPECT_EQ(storage->ApplySave(2, withZ, "10.0.0.1", kNow + 1, kTtl).added.size(), 0u);
}

TEST_F(StorageLayoutTest, BeyondTheBoundTheOldestKeysAreForgotten) {
    limits.maxLiveKeys = 5;
    Open();
    ASSERT_TRUE(storage);
    for (std::int32_t key = 1; key <= 8; ++key) {
        ASSERT_TRUE(storage->IssueList("10.0.0.1", kNow, kTtl, Keys({key})));
    }
    for (std::int32_t key = 1; key <= 8; ++key) {
        EXPECT_EQ(storage->ApplySave(key, DefaultList(), "10.0.0.1", kNow + 1, kTtl).status,
                  key <= 3 ? SaveStatus::UnknownKey : SaveStatus::Saved)
            << key;
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM issued_keys"), 5);
    // Read back at start, the bound holds as well.
    storage.reset();
    limits.maxLiveKeys = 2;
    Open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->ApplySave(6, DefaultList(), "10.0.0.1", kNow + 2, kTtl).status, SaveStatus::UnknownKey);
    EXPECT_EQ(storage->ApplySave(8, DefaultList(), "10.0.0.1", kNow + 2, kTtl).status, SaveStatus::Saved);
}

TEST_F(StorageLayoutTest, SavesAreKeptForTheirRetentionOnly) {
    limits.saveRetentionSeconds = 100;
    Open();
    ASSERT_TRUE(storage);
    for (std::int32_t key = 1; key <= 3; ++key) {
        const UnixTime at = kNow + (key - 1) * 60;
        ASSERT_TRUE(storage->IssueList("10.0.0.1", at, 100, Keys({key})));
        ASSERT_EQ(storage->ApplySave(key, Swap(DefaultList(), {{"ABC", 0}}, {{"S", key}}), "10.0.0.1", at, 100).status,
                  SaveStatus::Saved);
    }
    // At kNow + 120 the save of kNow is past its 100 s, the one of kNow + 60 is not.
    const auto saves = storage->RecentSaves(10);
    ASSERT_TRUE(saves);
    ASSERT_EQ(saves->size(), 2u);
    EXPECT_EQ((*saves)[1].key, 2);
    RawDatabase raw(path);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM save_entries"), 2);
}

// Each round is ten seconds of one player replaying the same upload under a fresh key; the
// first save of a round adds a score, the rest add nothing. Keys live 100 s, saves are kept 100 s.
TEST_F(StorageLayoutTest, AStreamOfReplayedUploadsDoesNotGrowTheFile) {
    limits.saveRetentionSeconds = 100;
    Open();
    ASSERT_TRUE(storage);
    auto raw = std::make_unique<RawDatabase>(path);
    constexpr int kSavesPerRound = 40;
    const std::string client = "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff";
    const auto round = [&](std::int32_t r) {
        const UnixTime at = kNow + r * 10;
        const auto issued = storage->IssueList(client, at, 100, Keys({r + 1}));
        ASSERT_TRUE(issued);
        const auto upload = Swap(issued->board->entries, {issued->board->entries.back()}, {{"R", 1000 + r}});
        std::vector<std::future<SaveOutcome>> outcomes;
        for (int i = 0; i < kSavesPerRound; ++i) {
            auto promise = std::make_shared<std::promise<SaveOutcome>>();
            outcomes.push_back(promise->get_future());
            storage->ApplySaveAsync(r + 1, upload, client, at, 100, {},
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
    ASSERT_TRUE(storage->IssueList("10.0.0.1", kNow, kTtl, Keys({1})));
    const auto before = raw.Number("PRAGMA page_count");
    constexpr std::int32_t kFlood = 8000;
    std::vector<std::future<bool>> issued;
    for (std::int32_t key = 2; key <= kFlood; ++key) {
        auto promise = std::make_shared<std::promise<bool>>();
        issued.push_back(promise->get_future());
        storage->IssueListAsync("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", kNow, kTtl, Keys({key}),
                                [promise](std::optional<IssuedList> list) { promise->set_value(list.has_value()); });
    }
    for (auto& one : issued) {
        ASSERT_TRUE(one.get());
    }
    const auto flooded = raw.Number("PRAGMA page_count");
    EXPECT_GT(flooded, before + 100);
    // Every key of the flood expires; what they took goes back to the file system.
    ASSERT_TRUE(storage->IssueList("10.0.0.1", kNow + kTtl + 1, kTtl, Keys({kFlood + 1})));
    EXPECT_LE(raw.Number("PRAGMA page_count"), before + 4) << "flooded: " << flooded;
}

} // namespace
} // namespace service::test
