// Files written by earlier layouts of the storage are carried over when opened; a file of a
// later layout is left alone.
#include "RawDatabase.h"
#include "ServiceTestSupport.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/sqlite/SqliteSchema.h"
#include "service/storage/sqlite/SqliteStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace service::test {
namespace {

constexpr std::int64_t kTtl = 3600;
constexpr UnixTime kNow = 1'700'000'000;

// The first layout: every key row holds its own copy of the list it handed out.
constexpr const char* kFirstLayout = R"sql(
CREATE TABLE board(id INTEGER PRIMARY KEY AUTOINCREMENT, name BLOB NOT NULL, score INTEGER NOT NULL,
                   save_id INTEGER);
CREATE INDEX board_rank ON board(score DESC, id ASC);
CREATE TABLE issued_keys(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL UNIQUE,
                         issued_at INTEGER NOT NULL, client TEXT NOT NULL, list BLOB NOT NULL);
CREATE INDEX issued_keys_time ON issued_keys(issued_at);
CREATE TABLE saves(id INTEGER PRIMARY KEY AUTOINCREMENT, key_id INTEGER NOT NULL, key INTEGER NOT NULL,
                   client TEXT NOT NULL, time INTEGER NOT NULL);
CREATE INDEX saves_key ON saves(key_id);
CREATE TABLE save_entries(save_id INTEGER NOT NULL, position INTEGER NOT NULL, name BLOB NOT NULL,
                          score INTEGER NOT NULL, PRIMARY KEY(save_id, position));
)sql";

Entries BestFirst(Entries list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    return list;
}

std::unique_ptr<Highscores> Open(const std::string& path, std::string& error) {
    auto store = SqliteStore::Open(path, error);
    return store ? Highscores::Start(std::move(store), TestRules(kTtl), error) : nullptr;
}

// Key 11 was handed the default list and saved "X 500" under it; keys 12 and 13 were handed the
// board that save made.
TEST(SchemaUpgradeTest, AFirstVersionFileKeepsItsBoardKeysAndWhatWasMergedUnderThem) {
    TempDir dir;
    const std::string path = (dir.Path() / "h.sqlite").string();
    const Entries before = BestFirst(DefaultList());
    const Entries after = BestFirst(Swap(DefaultList(), {{"ABC", 0}}, {{"X", 500}}));
    {
        RawDatabase raw(path);
        raw.Exec(kFirstLayout);
        raw.Exec("BEGIN");
        raw.Exec("INSERT INTO board(name, score, save_id) VALUES('X', 500, 1)");
        for (int score = 1; score < 100; ++score) {
            raw.Exec("INSERT INTO board(name, score) VALUES('ABC', " + std::to_string(score) + ")");
        }
        const auto issue = [&](int key, const Entries& list) {
            raw.ExecWithBlob("INSERT INTO issued_keys(key, issued_at, client, list) VALUES(" + std::to_string(key) +
                                 ", " + std::to_string(kNow) + ", '10.0.0.1', ?1)",
                             EncodeEntryBlob(list));
        };
        issue(11, before);
        raw.Exec("INSERT INTO saves(key_id, key, client, time) VALUES(1, 11, '10.0.0.1', " + std::to_string(kNow + 5) +
                 ")");
        raw.Exec("INSERT INTO save_entries VALUES(1, 0, 'X', 500)");
        issue(12, after);
        issue(13, after);
        raw.Exec("COMMIT");
    }
    std::string error;
    auto storage = Open(path, error);
    ASSERT_TRUE(storage) << error;

    RawDatabase raw(path);
    EXPECT_EQ(raw.Number("PRAGMA user_version"), kSqliteSchemaVersion);
    EXPECT_EQ(raw.Number("PRAGMA auto_vacuum"), 2); // incremental: freed pages can go back
    EXPECT_EQ(raw.Number("SELECT journal_mode = 'wal' FROM pragma_journal_mode"), 1);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board_versions"), 2);
    EXPECT_EQ(raw.Number("SELECT id FROM issued_keys WHERE key = 13"), 3);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'issued_keys_%'"), 0);
    EXPECT_EQ(P(RowsOf(*storage->Board())), P(after));

    // Key 11 merges against its own list and remembers "X 500"; keys 12 and 13 against theirs.
    const auto now = kNow + 10;
    EXPECT_EQ(storage->ApplySave(11, Swap(DefaultList(), {{"ABC", 0}}, {{"X", 500}}), "10.0.0.1", now).added.size(),
              0u);
    EXPECT_EQ(P(storage->ApplySave(12, Swap(after, {{"ABC", 1}}, {{"Y", 600}}), "10.0.0.1", now).added),
              P(Entries{{"Y", 600}}));
    EXPECT_EQ(storage->ApplySave(13, after, "10.0.0.1", now).added.size(), 0u);
    EXPECT_EQ(storage->ApplySave(14, after, "10.0.0.1", now).status, SaveStatus::UnknownKey);
    const auto saves = storage->RecentSaves(10);
    ASSERT_TRUE(saves);
    ASSERT_EQ(saves->size(), 4u);
    EXPECT_EQ(P(saves->back().added), P(Entries{{"X", 500}}));
    // Opened again, nothing is upgraded twice.
    storage.reset();
    storage = Open(path, error);
    ASSERT_TRUE(storage) << error;
    EXPECT_EQ(P(RowsOf(*storage->Board()).front()), P({"Y", 600}));
}

// Files of the layouts with board versions: 1 never gave pages back, 2 kept no save allowance
// with its keys, 3 kept a row per saved entry and no last upload. All keep their board and
// keys, and their keys remember what was saved under them; keys of 1 and 2 get a whole allowance.
TEST(SchemaUpgradeTest, FilesOfTheBoardVersionLayoutsAreCarriedOver) {
    struct Case {
        int layout;
        const char* change; // what turns a file of this layout into one of that layout
    };
    // The one save below, as layouts up to 3 kept it, and the board before layout 5.
    constexpr const char* kSaveRows =
        "DROP INDEX board_rank; DROP INDEX board_held; ALTER TABLE board DROP COLUMN state; "
        "ALTER TABLE board DROP COLUMN key; ALTER TABLE board DROP COLUMN client; "
        "ALTER TABLE board DROP COLUMN added_at; CREATE INDEX board_rank ON board(score DESC, id ASC); "
        "DROP TABLE reviews; DROP TABLE audit_log; DROP TABLE audit_rows; "
        "CREATE TABLE save_entries(save_id INTEGER NOT NULL, position INTEGER NOT NULL, name BLOB NOT NULL, "
        "score INTEGER NOT NULL, PRIMARY KEY(save_id, position)); INSERT INTO save_entries VALUES(1, 0, 'Q', 900); "
        "CREATE INDEX saves_key ON saves(key_id); ALTER TABLE saves DROP COLUMN added; "
        "ALTER TABLE issued_keys DROP COLUMN last_upload; ";
    const Case cases[] = {
        {1, "ALTER TABLE issued_keys DROP COLUMN save_due; PRAGMA auto_vacuum = NONE; VACUUM; "
            "PRAGMA user_version = 1;"},
        {2, "ALTER TABLE issued_keys DROP COLUMN save_due; PRAGMA user_version = 2;"},
        {3, "PRAGMA user_version = 3;"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = (dir.Path() / "h.sqlite").string();
        const auto upload = Swap(DefaultList(), {{"ABC", 0}}, {{"Q", 900}});
        {
            std::string error;
            auto storage = Open(path, error);
            ASSERT_TRUE(storage) << error;
            ASSERT_TRUE(storage->IssueList("10.0.0.1", kNow, Keys({7})));
            ASSERT_EQ(storage->ApplySave(7, upload, "10.0.0.1", kNow).status, SaveStatus::Saved);
        }
        RawDatabase(path).Exec(std::string(kSaveRows) + c.change);
        auto rules = TestRules(kTtl);
        rules.savesPerKeyPerMinute = 2;
        auto storage = OpenSqliteBoard(path, rules);
        ASSERT_TRUE(storage) << c.layout;
        RawDatabase raw(path);
        EXPECT_EQ(raw.Number("PRAGMA user_version"), kSqliteSchemaVersion) << c.layout;
        EXPECT_EQ(raw.Number("PRAGMA auto_vacuum"), 2) << c.layout; // incremental: freed pages can go back
        EXPECT_EQ(P(RowsOf(*storage->Board()).front()), P({"Q", 900})) << c.layout;
        EXPECT_EQ(
            raw.Number("SELECT COUNT(*) FROM board WHERE CAST(name AS TEXT) = 'Q' AND save_id = 1 AND key = 7 AND "
                       "client = '10.0.0.1' AND added_at = " +
                       std::to_string(kNow)),
            1)
            << c.layout;
        EXPECT_EQ(storage->ApplySave(7, upload, "10.0.0.1", kNow).added.size(), 0u) << c.layout;
        // Layout 3 kept the allowance the save above spent.
        const bool spent = c.layout >= 3;
        EXPECT_EQ(storage->ApplySave(7, upload, "10.0.0.1", kNow).status,
                  spent ? SaveStatus::Refused : SaveStatus::Saved)
            << c.layout;
        EXPECT_EQ(storage->ApplySave(7, upload, "10.0.0.1", kNow).status, SaveStatus::Refused) << c.layout;
        EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('save_entries', 'saves_key')"), 0)
            << c.layout;
        const auto saves = storage->RecentSaves(10);
        ASSERT_TRUE(saves) << c.layout;
        ASSERT_EQ(saves->size(), spent ? 2u : 3u) << c.layout;
        EXPECT_EQ(P(saves->back().added), P(Entries{{"Q", 900}})) << c.layout;
    }
}

// A file the service of layout 3 wrote (data/layout3.sqlite), through its own requests: key
// kLong played 130 games on the default list, one new score each (its local list then held
// G 1030 to G 1129); kIdle and kLate were handed the board those games made, and kLate saved
// "T 7000" over its lowest row; one more key got the default list and never saved.
TEST(SchemaUpgradeTest, AFileOfTheLayoutThatKeptEverySavedEntryKeepsWhatItsKeysSaved) {
    constexpr std::int32_t kLong = -759121656;
    constexpr std::int32_t kIdle = 1392045288;
    constexpr std::int32_t kLate = -945749062;
    constexpr UnixTime kLater = 1'797'500'000; // two hours after the file was written
    TempDir dir;
    const auto path = dir.Path() / "h.sqlite";
    std::filesystem::copy_file(std::filesystem::path(SERVICE_TEST_DATA) / "layout3.sqlite", path);
    ASSERT_EQ(RawDatabase(path.string()).Number("PRAGMA user_version"), 3);
    auto rules = TestRules(30 * 24 * 3600);
    rules.saveRetentionSeconds = 90 * 24 * 3600;
    auto storage = OpenSqliteBoard(path.string(), rules);
    ASSERT_TRUE(storage);

    RawDatabase raw(path.string());
    EXPECT_EQ(raw.Number("PRAGMA user_version"), kSqliteSchemaVersion);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('save_entries', 'saves_key')"), 0);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM issued_keys WHERE last_upload IS NOT NULL"), 2);
    Entries games;
    for (std::int32_t score = 1129; score >= 1030; --score) {
        games.push_back({"G", score});
    }
    const auto withT = Swap(games, {{"G", 1030}}, {{"T", 7000}});
    EXPECT_EQ(P(RowsOf(*storage->Board())), P(BestFirst(withT)));

    const UnixTime now = kLater;
    EXPECT_EQ(storage->ApplySave(kLong, games, "10.0.0.1", now).added.size(), 0u);
    EXPECT_EQ(storage->ApplySave(kLate, withT, "10.0.0.1", now).added.size(), 0u);
    auto next = Swap(games, {{"G", 1030}}, {{"G", 1130}});
    EXPECT_EQ(P(storage->ApplySave(kLong, next, "10.0.0.1", now).added), P(Entries{{"G", 1130}}));
    EXPECT_EQ(P(storage->ApplySave(kIdle, Swap(games, {{"G", 1030}}, {{"I", 1}}), "10.0.0.1", now).added),
              P(Entries{{"I", 1}}));
    const auto saves = storage->RecentSaves(1000);
    ASSERT_TRUE(saves);
    ASSERT_EQ(saves->size(), 131u + 4u);
    EXPECT_EQ(P(saves->back().added), P(Entries{{"G", 1000}}));
    EXPECT_EQ(P((*saves)[4].added), P(Entries{{"T", 7000}}));
}

// The columns and indexes of a file that the file attached as `other` lacks.
constexpr const char* kLayoutDifference = R"sql(
SELECT (SELECT COUNT(*) FROM (
          SELECT m.name, c.cid, c.name, c.type, c."notnull", c.dflt_value, c.pk
            FROM main.sqlite_master m, pragma_table_info(m.name, 'main') c WHERE m.type = 'table'
          EXCEPT SELECT m.name, c.cid, c.name, c.type, c."notnull", c.dflt_value, c.pk
            FROM other.sqlite_master m, pragma_table_info(m.name, 'other') c WHERE m.type = 'table'))
     + (SELECT COUNT(*) FROM (
          SELECT name, tbl_name, sql FROM main.sqlite_master WHERE type = 'index'
          EXCEPT SELECT name, tbl_name, sql FROM other.sqlite_master WHERE type = 'index'))
)sql";

// A file the service of layout 4 wrote (data/layout4.sqlite) through its own requests, all from
// 127.0.0.1, on the default list (ABC 0 to ABC 99). Keys: kA, two more on the default list that
// never saved, kB, kC, and one more on the last board that never saved. kA saved "AAA 50"
// (save 1, at kFirst), then "AAB 500" (save 2, two seconds later); kB, handed that board, saved
// "BBB 3" (save 3); kC, handed the board after it, saved "CCC 700", "CCC 701", "CCC 702" in one
// upload (save 4), which pushed BBB 3, ABC 3 and ABC 4 off. That layout deleted the rows it pushed
// off, so BBB 3 is no longer in the file and there is nothing below the board to carry over.
TEST(SchemaUpgradeTest, ALayout4FileKeepsItsBoardAndEachRowLearnsTheSaveThatBroughtIt) {
    constexpr std::int32_t kA = -1569880018;
    constexpr std::int32_t kC = 81687312;
    constexpr UnixTime kFirst = 1'797'503'542;
    TempDir dir;
    const auto path = dir.Path() / "h.sqlite";
    std::filesystem::copy_file(std::filesystem::path(SERVICE_TEST_DATA) / "layout4.sqlite", path);
    {
        RawDatabase raw(path.string());
        ASSERT_EQ(raw.Number("PRAGMA user_version"), 4);
        // Save 2 as pruning would have taken it: its row keeps the save's id and nothing more.
        raw.Exec("DELETE FROM saves WHERE id = 2");
    }
    using Row = std::tuple<std::string, std::int32_t, std::int64_t, std::int32_t, std::string, UnixTime>;
    std::vector<Row> fromSaves;
    {
        std::string error;
        auto store = SqliteStore::Open(path.string(), error);
        ASSERT_TRUE(store) << error;
        auto connection = store->Connect(error);
        ASSERT_TRUE(connection && connection->Begin(false)) << error;
        const auto rows = connection->Rows(RowFilter{});
        connection->Rollback();
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 100u);
        for (const auto& row : *rows) {
            EXPECT_EQ(row.state, RowState::Shown) << row.id;
            if (row.origin.saveId != 0 || row.entry.name != "ABC") {
                fromSaves.emplace_back(row.entry.name, row.entry.score, row.origin.saveId, row.origin.key,
                                       row.origin.client, row.origin.time);
            } else {
                EXPECT_EQ(row.origin.key + row.origin.time, 0) << row.id;
                EXPECT_EQ(row.origin.client, "") << row.id;
            }
        }
    }
    EXPECT_EQ(fromSaves, (std::vector<Row>{{"AAA", 50, 1, kA, "127.0.0.1", kFirst},
                                           {"AAB", 500, 2, 0, "", 0},
                                           {"CCC", 702, 4, kC, "127.0.0.1", kFirst + 7},
                                           {"CCC", 701, 4, kC, "127.0.0.1", kFirst + 7},
                                           {"CCC", 700, 4, kC, "127.0.0.1", kFirst + 7}}));

    RawDatabase raw(path.string());
    EXPECT_EQ(raw.Number("PRAGMA user_version"), kSqliteSchemaVersion);
    // Nothing known is stored as NULL, not as a made-up key 0 or empty client.
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board WHERE key IS NULL AND client IS NULL AND added_at IS NULL"), 96);
    // The same tables and indexes as a file made new.
    const auto fresh = dir.Path() / "new.sqlite";
    {
        std::string error;
        ASSERT_TRUE(SqliteStore::Open(fresh.string(), error)) << error;
    }
    raw.Exec("ATTACH '" + fresh.string() + "' AS other");
    EXPECT_EQ(raw.Number(kLayoutDifference), 0);
    {
        RawDatabase freshRaw(fresh.string());
        freshRaw.Exec("ATTACH '" + path.string() + "' AS other");
        EXPECT_EQ(freshRaw.Number(kLayoutDifference), 0);
    }

    // kC saves a new best score over the lowest row: that row stays, below the board.
    auto rules = TestRules(30 * 24 * 3600);
    rules.saveRetentionSeconds = 90 * 24 * 3600;
    auto storage = OpenSqliteBoard(path.string(), rules);
    ASSERT_TRUE(storage);
    Entries board;
    for (std::int32_t score = 99; score >= 5; --score) {
        board.push_back({"ABC", score});
    }
    board.insert(board.begin() + 50, {"AAA", 50}); // after ABC 50, there first
    board.insert(board.begin(), {{"CCC", 702}, {"CCC", 701}, {"CCC", 700}, {"AAB", 500}});
    EXPECT_EQ(P(RowsOf(*storage->Board())), P(board));
    const UnixTime now = kFirst + 3600;
    const auto upload = Swap(board, {{"ABC", 5}}, {{"DDD", 800}});
    EXPECT_EQ(P(storage->ApplySave(kC, upload, "127.0.0.1", now).added), P(Entries{{"DDD", 800}}));
    EXPECT_EQ(P(RowsOf(*storage->Board())), P(BestFirst(upload)));
    EXPECT_EQ(
        raw.Number(
            "SELECT COUNT(*) FROM board WHERE CAST(name AS TEXT) = 'DDD' AND score = 800 AND state = 0 AND save_id = 5 "
            "AND key = " +
            std::to_string(kC) + " AND client = '127.0.0.1' AND added_at = " + std::to_string(now)),
        1);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board WHERE CAST(name AS TEXT) = 'ABC' AND score = 5 AND state = 0"), 1);
    EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM board"), 101);
}

TEST(SchemaUpgradeTest, FilesItCannotReadAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* what;
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"a newer layout", "CREATE TABLE board(id INTEGER); PRAGMA user_version = 6;",
         "written by a newer version of the service (schema version 6; this one reads up to 5)"},
        {"tables of another program", "CREATE TABLE board(id INTEGER, colour TEXT);", "not a highscore database"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = (dir.Path() / "h.sqlite").string();
        RawDatabase(path).Exec(c.sql);
        std::string error;
        EXPECT_FALSE(Open(path, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        RawDatabase raw(path);
        EXPECT_EQ(raw.Number("SELECT COUNT(*) FROM sqlite_master"), 1) << c.what;
        EXPECT_EQ(raw.Number("SELECT journal_mode = 'delete' FROM pragma_journal_mode"), 1) << c.what;
    }
}

} // namespace
} // namespace service::test
