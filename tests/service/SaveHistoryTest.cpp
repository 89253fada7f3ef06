// A save under a key reads the same few rows however many saves came before it under the key,
// on either database; and a PostgreSQL database of the first layout keeps what its keys saved.
#include "ForwardingTransaction.h"
#include "TestDatabase.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/OpenStore.h"
#include "service/storage/postgres/PgSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace service::test {
namespace {

constexpr UnixTime kNow = 1'700'000'000;

// Passes every call on to a real connection and counts the entries the key look-ups hand to
// the merge: all a save knows of its key's past.
class CountingConnection final : public ForwardingConnection {
public:
    CountingConnection(std::unique_ptr<StoreConnection> real, std::atomic<std::size_t>& read)
        : ForwardingConnection(std::move(real)), read_(read) {}

    std::optional<std::vector<std::optional<LiveKeyRecord>>> FindKeys(std::span<const KeyLookup> lookups) override {
        auto found = ForwardingConnection::FindKeys(lookups);
        for (const auto& key : found ? *found : std::vector<std::optional<LiveKeyRecord>>{}) {
            read_ += key ? key->lastUpload.size() : 0;
        }
        return found;
    }

private:
    std::atomic<std::size_t>& read_;
};

class SaveHistory : public ::testing::TestWithParam<Backend> {};

TEST_P(SaveHistory, ASaveReadsNoMoreUnderAKeyWithALongHistoryThanUnderAFreshOne) {
    TestDatabase database(GetParam());
    ASSERT_TRUE(database.Ok());
    std::atomic<std::size_t> read{0};
    std::string error;
    auto store = OpenStore(database.Location(), StoreOptions{2}, error);
    ASSERT_TRUE(store) << error;
    auto rules = TestRules();
    rules.savesPerKeyPerMinute = 1'000'000;
    auto board = Highscores::Start(
        std::make_unique<WrappingStore>(std::move(store),
                                        [&read](std::unique_ptr<StoreConnection> connection) {
                                            return std::make_unique<CountingConnection>(std::move(connection), read);
                                        }),
        rules, error);
    ASSERT_TRUE(board) << error;
    const auto list = board->IssueList("10.0.0.1", kNow, Keys({5}))->board->entries;

    // Each game a new score at the top, the lowest row out: 300 saves, each adding one entry.
    constexpr int kGames = 300;
    auto local = list;
    std::size_t firstRead = 0;
    std::size_t lastRead = 0;
    for (int game = 0; game < kGames; ++game) {
        std::ranges::sort(local, [](const auto& a, const auto& b) { return a.score > b.score; });
        local.back() = net::ListEntry{"G", 1000 + game};
        read = 0;
        const auto saved = board->ApplySave(5, local, "10.0.0.1", kNow);
        ASSERT_EQ(saved.added.size(), 1u) << game;
        (game == 0 ? firstRead : lastRead) = read;
    }
    EXPECT_EQ(firstRead, 0u); // nothing uploaded yet
    EXPECT_LE(lastRead, kBoardSize) << "entries read for the save after " << kGames - 1 << " others";
    // And it still adds nothing on a resend, and only the new score on the next game.
    EXPECT_EQ(board->ApplySave(5, local, "10.0.0.1", kNow).added.size(), 0u);
    local.back() = net::ListEntry{"G", 5000};
    EXPECT_EQ(P(board->ApplySave(5, local, "10.0.0.1", kNow).added), P(Entries{{"G", 5000}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, SaveHistory, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return NameOf(info.param); });

// The tables as the first layout made them, which kept no last upload: a save merged against
// everything saved under its key.
constexpr const char* kFirstPostgresLayout = R"sql(
CREATE TABLE board_versions(id bigserial PRIMARY KEY, list bytea NOT NULL, retired_at bigint);
CREATE TABLE board_head(id integer PRIMARY KEY CHECK (id = 1), version bigint);
CREATE TABLE board(id bigserial PRIMARY KEY, name bytea NOT NULL, score integer NOT NULL, save_id bigint);
CREATE INDEX board_rank ON board(score DESC, id);
CREATE TABLE issued_keys(id bigserial PRIMARY KEY, key integer NOT NULL UNIQUE, issued_at bigint NOT NULL,
  client text NOT NULL, version bigint NOT NULL, save_due bigint NOT NULL DEFAULT 0);
CREATE INDEX issued_keys_version ON issued_keys(version);
CREATE TABLE saves(id bigserial PRIMARY KEY, key_id bigint NOT NULL, key integer NOT NULL, client text NOT NULL,
  time bigint NOT NULL, added bytea NOT NULL);
CREATE INDEX saves_key ON saves(key_id);
CREATE TABLE unnamed_versions(version bigint PRIMARY KEY);
CREATE TABLE highscore_schema(version integer NOT NULL);
INSERT INTO highscore_schema VALUES (1);
)sql";

std::string Bytea(const Entries& list) {
    static const char* digits = "0123456789abcdef";
    std::string text = "'\\x";
    for (const unsigned char byte : EncodeEntryBlob(list)) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text + "'::bytea";
}

Entries BestFirst(Entries list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    return list;
}

// Key 1 was handed the default list and saved 150 games under it, one score each, more than a
// list holds; key 2 was handed the same list and never saved; key 3 saved under a board no
// longer current. Each keeps what it saved: a resend of its list adds nothing.
TEST(PostgresUpgradeTest, AFirstLayoutDatabaseFoldsEachKeysSavesIntoItsLastUpload) {
    TestDatabase database(Backend::Postgres);
    ASSERT_TRUE(database.Ok());
    constexpr int kGames = 150;
    auto local = BestFirst(DefaultList());
    auto board = local;
    std::string sql = kFirstPostgresLayout;
    sql += "INSERT INTO board_versions(list) VALUES(" + Bytea(local) + ");";
    sql += "INSERT INTO issued_keys(key, issued_at, client, version) VALUES(1, " + std::to_string(kNow) +
           ", '10.0.0.1', 1), (2, " + std::to_string(kNow) + ", '10.0.0.1', 1);";
    for (int game = 0; game < kGames; ++game) {
        const net::ListEntry score{"G", 1000 + game};
        local.pop_back();
        local.insert(local.begin(), score);
        sql += "INSERT INTO saves(key_id, key, client, time, added) VALUES(1, 1, '10.0.0.1', " +
               std::to_string(kNow + game) + ", " + Bytea({score}) + ");";
    }
    // The board those games made, as a version key 3 was handed, and one save under it.
    const auto keyThree = local;
    sql += "INSERT INTO board_versions(list) VALUES(" + Bytea(keyThree) + ");";
    sql += "INSERT INTO issued_keys(key, issued_at, client, version) VALUES(3, " + std::to_string(kNow) +
           ", '10.0.0.2', 2);";
    sql += "INSERT INTO saves(key_id, key, client, time, added) VALUES(3, 3, '10.0.0.2', " + std::to_string(kNow) +
           ", " + Bytea({{"T", 7000}}) + ");";
    auto withT = Swap(keyThree, {keyThree.back()}, {{"T", 7000}});
    board = BestFirst(withT);
    sql += "INSERT INTO board_versions(list) VALUES(" + Bytea(board) + ");";
    sql += "INSERT INTO board_head VALUES (1, 3);";
    for (const auto& row : board) {
        sql += "INSERT INTO board(name, score) VALUES('" + row.name + "'::bytea, " + std::to_string(row.score) + ");";
    }
    database.Exec(sql);

    auto rules = TestRules();
    rules.savesPerKeyPerMinute = 100;
    auto storage = database.Open(rules);
    ASSERT_TRUE(storage);
    EXPECT_EQ(database.Number("SELECT max(version) FROM highscore_schema"), kPostgresSchemaVersion);
    EXPECT_EQ(database.Number("SELECT count(*) FROM pg_indexes WHERE indexname = 'saves_key'"), 0);
    EXPECT_EQ(database.Number("SELECT count(*) FROM issued_keys WHERE last_upload IS NOT NULL"), 2);
    EXPECT_EQ(P(RowsOf(*storage->Board())), P(board));

    EXPECT_EQ(storage->ApplySave(1, local, "10.0.0.1", kNow + 500).added.size(), 0u);
    EXPECT_EQ(storage->ApplySave(3, withT, "10.0.0.2", kNow + 500).added.size(), 0u);
    // Key 2 never saved: everything beyond its list is new.
    EXPECT_EQ(storage->ApplySave(2, Swap(DefaultList(), {{"ABC", 0}}, {{"N", 9}}), "10.0.0.1", kNow + 500).added.size(),
              1u);
    auto next = local;
    next.back() = net::ListEntry{"G", 9999};
    EXPECT_EQ(P(storage->ApplySave(1, next, "10.0.0.1", kNow + 500).added), P(Entries{{"G", 9999}}));
    const auto saves = storage->RecentSaves(1000);
    ASSERT_TRUE(saves);
    EXPECT_EQ(saves->size(), static_cast<std::size_t>(kGames + 1 + 4));
    EXPECT_EQ(P(saves->back().added), P(Entries{{"G", 1000}}));
    // Opened again, nothing is upgraded twice.
    storage.reset();
    storage = database.Open(rules);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->ApplySave(1, next, "10.0.0.1", kNow + 500).added.size(), 0u);
}

} // namespace
} // namespace service::test
