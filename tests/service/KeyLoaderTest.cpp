// The live keys read from the file on a thread of their own while the service starts.
#include "RawDatabase.h"
#include "ServiceTestSupport.h"

#include "service/storage/sqlite/KeyLoader.h"
#include "service/storage/sqlite/SqliteStore.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

constexpr UnixTime kNow = 1'700'000'000;

class KeyLoaderTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.Path() / "h.sqlite").string();

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(SqliteStore::Open(path, error)) << error; // the service's own tables
    }

    static int NumberOf(int row, int rows) { return row == 7 || row == rows ? 7 : row * 1000 + 1; }

    // Rows as the service appends them: rising ids; number 7 handed out twice, the second time
    // after the first expired.
    void WriteKeys(int count) {
        RawDatabase raw(path);
        raw.Exec("BEGIN");
        for (int i = 1; i <= count; ++i) {
            raw.Exec("INSERT INTO issued_keys(key, issued_at, client, version) VALUES(" +
                     std::to_string(NumberOf(i, count)) + ", " + std::to_string(kNow + i) + ", 'c', " +
                     std::to_string(1 + i / 100) + ")");
        }
        raw.Exec("COMMIT");
    }
};

TEST_F(KeyLoaderTest, HandsOverEveryRowOnceAndThenNothing) {
    constexpr int kRows = 1000;
    WriteKeys(kRows);
    KeyLoader loader;
    loader.Start(path);
    LiveKeys keys;
    ASSERT_TRUE(loader.Take(keys));
    EXPECT_EQ(keys.Size(), static_cast<std::size_t>(kRows - 1)); // number 7's first key was replaced
    for (int i = 1; i < kRows; ++i) {
        const auto found = keys.Find(NumberOf(i, kRows));
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(found->id, i == 7 ? kRows : i);
        EXPECT_EQ(found->issuedAt, kNow + (i == 7 ? kRows : i));
    }
    EXPECT_EQ(keys.Oldest()->id, 1);
    EXPECT_TRUE(keys.Names(1 + kRows / 100));
    EXPECT_FALSE(keys.Names(1 + kRows / 100 + 1));

    LiveKeys again;
    EXPECT_FALSE(loader.Take(again)); // later readings are the connection's own
    EXPECT_EQ(again.Size(), 0u);
}

TEST_F(KeyLoaderTest, FindsNothingWhenStoppedOrWithoutAFile) {
    WriteKeys(10);
    KeyLoader stopped;
    stopped.Start(path);
    stopped.Stop();
    LiveKeys keys;
    EXPECT_FALSE(stopped.Take(keys));

    KeyLoader missing;
    missing.Start((dir.Path() / "none" / "h.sqlite").string());
    EXPECT_FALSE(missing.Take(keys));

    KeyLoader neverStarted;
    EXPECT_FALSE(neverStarted.Take(keys));
}

// The keys the file held when the service started are live in it: their numbers are not handed
// out again, and saves under them are taken.
TEST_F(KeyLoaderTest, TheServiceKnowsTheKeysOfTheFileItOpened) {
    {
        auto board = OpenSqliteBoard(path);
        ASSERT_TRUE(board);
        ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({41})));
    }
    auto board = OpenSqliteBoard(path);
    ASSERT_TRUE(board);
    EXPECT_FALSE(board->IssueList("10.0.0.1", kNow + 1, Keys({41})));
    EXPECT_EQ(board->ApplySave(41, DefaultList(), "10.0.0.1", kNow + 1).status, SaveStatus::Saved);
}

} // namespace
} // namespace service::test
