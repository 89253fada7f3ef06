// What the storage leaves in its file: each board once, however many keys hand it out, and
// nothing kept for keys that expired.
#include "ServiceTestSupport.h"

#include "service/EntryBlob.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>

namespace service::test {
namespace {

constexpr std::int64_t kTtl = 3600;
constexpr UnixTime kNow = 1'700'000'000;

// A second connection to the file, as a person with the sqlite3 tool would have.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
    }
    ~RawDatabase() { sqlite3_close(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message << "\n" << sql;
        sqlite3_free(message);
    }

    // The first column of the first row, as a number; -1 when there is none.
    std::int64_t Number(const std::string& sql) {
        sqlite3_stmt* query = nullptr;
        std::int64_t value = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            value = sqlite3_column_int64(query, 0);
        }
        sqlite3_finalize(query);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

std::unique_ptr<SqliteStorage> OpenStorage(const std::string& path) {
    std::string error;
    auto storage = SqliteStorage::Open(path, error);
    EXPECT_TRUE(storage) << error;
    return storage;
}

TEST(StorageLayoutTest, EachBoardIsStoredOnceAndForgottenWithItsLastKey) {
    TempDir dir;
    const std::string path = (dir.Path() / "h.sqlite").string();
    auto storage = OpenStorage(path);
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

} // namespace
} // namespace service::test
