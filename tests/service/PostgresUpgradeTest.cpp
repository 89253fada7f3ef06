// A PostgreSQL database of an older layout opened by this service: upgraded in place to the
// layout a new database gets, keeping its board, keys and saves.
#include "TestDatabase.h"

#include "service/storage/OpenStore.h"
#include "service/storage/postgres/PgSchema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace service::test {
namespace {

using namespace std::chrono_literals;

// When the fixture's saves were made (see data/schema2.sql); its keys are live an hour after.
constexpr UnixTime kSaved = 1797503495;
constexpr UnixTime kLater = kSaved + 60;
constexpr std::int32_t kKeyA = 1310069481; // added AL 500 and AL 60
constexpr std::int32_t kKeyB = 2107057114; // added BO 300 and BO 200
constexpr std::int32_t kKeyC = 1546894919; // downloaded only, the board of version 2
constexpr std::int32_t kKeyD = 789728723;  // added D 250 down to D 201

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first column of the first row, as text; what went wrong when there is none.
std::string Text(const std::string& uri, const std::string& sql) {
    std::string error;
    auto connection = PgConnection::Connect(uri, 10s, error);
    const auto result = connection ? connection->Execute(sql.c_str(), 10s, error) : std::nullopt;
    if (!result || result->Rows() == 0) {
        return "(" + error + ")";
    }
    return result->Null(0, 0) ? "(null)" : result->Bytes(0, 0);
}

// The tables as a person would compare them: every column with its type, nullability and
// default, and every index, in name order.
std::string Layout(const std::string& uri) {
    return Text(uri, "SELECT string_agg(table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || "
                     "' ' || coalesce(column_default, '-'), E'\\n' ORDER BY table_name, column_name) "
                     "FROM information_schema.columns WHERE table_schema = current_schema()") +
           "\n" +
           Text(uri, "SELECT string_agg(indexdef, E'\\n' ORDER BY indexname) FROM pg_indexes "
                     "WHERE schemaname = current_schema()");
}

// Loads the dump on a connection of its own: it leaves an empty search_path in its session.
bool Load(const std::string& uri, const std::string& sql) {
    std::string error;
    auto connection = PgConnection::Connect(uri, 10s, error);
    const bool loaded = connection && connection->ExecuteScript(sql.c_str(), 60s, error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
}

Entries BestFirst(Entries list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    return list;
}

// The board the fixture holds, best first (on equal scores the older row first).
Entries FixtureBoard() {
    Entries board{{"EVE", 700}, {"AL", 500}, {"BO", 300}};
    for (std::int32_t score = 249; score >= 201; --score) {
        board.push_back({"D" + std::to_string(score % 10), score});
    }
    board.push_back({"BO", 200});
    for (std::int32_t score = 99; score >= 60; --score) {
        board.push_back({"ABC", score});
    }
    board.push_back({"AL", 60});
    for (std::int32_t score = 59; score >= 55; --score) {
        board.push_back({"ABC", score});
    }
    board.push_back({"ABC", 0}); // the refill after a removal
    return board;
}

// The stored rows as moderation reads them, through a connection of the store's own.
std::vector<TrackedRow> StoredRows(const std::string& uri, const RowFilter& filter = {}) {
    std::string error;
    auto store = OpenStore(uri, StoreOptions{2}, error);
    auto connection = store ? store->Connect(error) : nullptr;
    EXPECT_TRUE(connection) << error;
    if (!connection || !connection->Begin(false)) {
        return {};
    }
    auto rows = connection->Rows(filter);
    connection->Rollback();
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<TrackedRow>{};
}

RowFilter OfKey(std::int32_t key) {
    RowFilter filter;
    filter.key = key;
    return filter;
}

RowFilter OfId(std::int64_t id) {
    RowFilter filter;
    filter.id = id;
    return filter;
}

class PostgresSecondLayout : public ::testing::Test {
protected:
    TestDatabase database{Backend::Postgres};

    void SetUp() override {
        ASSERT_TRUE(database.Ok());
        ASSERT_TRUE(Load(database.Location(), FileText(SERVICE_TEST_DATA "/schema2.sql")));
        ASSERT_EQ(database.Number("SELECT max(version) FROM highscore_schema"), 2);
    }
};

TEST_F(PostgresSecondLayout, UpgradesToTheLayoutOfANewDatabase) {
    ASSERT_TRUE(database.Open());
    EXPECT_EQ(database.Number("SELECT max(version) FROM highscore_schema"), kPostgresSchemaVersion);
    TestDatabase fresh(Backend::Postgres);
    ASSERT_TRUE(fresh.Ok());
    ASSERT_TRUE(fresh.Open());
    EXPECT_EQ(Layout(database.Location()), Layout(fresh.Location()));
    // Opened again, an upgraded database is left as it is.
    ASSERT_TRUE(database.Open());
    EXPECT_EQ(Layout(database.Location()), Layout(fresh.Location()));
}

TEST_F(PostgresSecondLayout, KeepsItsBoardAndGivesRowsTheirSavesOrigin) {
    auto storage = database.Open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(P(RowsOf(*storage->Board())), P(FixtureBoard()));

    const auto rows = StoredRows(database.Location());
    ASSERT_EQ(rows.size(), kBoardSize);
    struct Case {
        std::int64_t row;
        net::ListEntry entry;
        RowOrigin origin;
    };
    const Case cases[] = {
        {101, {"EVE", 700}, {1, 0, "", 0}}, // its save was pruned: only the save's number is left
        {102, {"AL", 500}, {2, kKeyA, "127.0.0.2", kSaved}},
        {103, {"AL", 60}, {2, kKeyA, "127.0.0.2", kSaved}},
        {105, {"BO", 200}, {3, kKeyB, "127.0.0.3", kSaved}},
        {155, {"D1", 201}, {4, kKeyD, "127.0.0.4", kSaved}},
        {1, {"ABC", 99}, {}},  // the board of a new database
        {156, {"ABC", 0}, {}}, // a refill
    };
    for (const auto& c : cases) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == c.row; });
        ASSERT_NE(found, rows.end()) << c.row;
        EXPECT_EQ(P(found->entry), P(c.entry)) << c.row;
        EXPECT_EQ(found->state, RowState::Shown) << c.row;
        EXPECT_EQ(found->origin.saveId, c.origin.saveId) << c.row;
        EXPECT_EQ(found->origin.key, c.origin.key) << c.row;
        EXPECT_EQ(found->origin.client, c.origin.client) << c.row;
        EXPECT_EQ(found->origin.time, c.origin.time) << c.row;
    }
    EXPECT_EQ(database.Number("SELECT count(*) FROM board WHERE key IS NULL AND client IS NULL AND added_at IS NULL"),
              47); // the rows of no save and the row of the pruned save
    EXPECT_EQ(StoredRows(database.Location(), OfKey(kKeyD)).size(), 49u);
}

// Saves after the upgrade merge as before it: a key that saved keeps its last upload, a key
// that never saved adds what is new, and a row pushed off the board now stays below it.
TEST_F(PostgresSecondLayout, SavesAfterTheUpgradeMergeAndKeepRowsPushedOff) {
    auto storage = database.Open();
    ASSERT_TRUE(storage);
    // The list of version 2, which keys A, B and C were handed.
    const auto second = Swap(DefaultList(), {{"ABC", 0}}, {{"EVE", 700}});
    const auto uploadA = Swap(second, {{"ABC", 1}, {"ABC", 2}}, {{"AL", 500}, {"AL", 60}});
    EXPECT_EQ(storage->ApplySave(kKeyA, BestFirst(uploadA), "127.0.0.2", kLater).added.size(), 0u);

    const auto outcome = storage->ApplySave(kKeyC, Swap(second, {{"ABC", 1}}, {{"NEW", 400}}), "127.0.0.9", kLater);
    EXPECT_EQ(outcome.status, SaveStatus::Saved);
    EXPECT_EQ(P(outcome.added), P(Entries{{"NEW", 400}}));
    auto board = FixtureBoard();
    board.insert(board.begin() + 2, {"NEW", 400});
    const net::ListEntry pushedOff = board.back();
    board.pop_back();
    EXPECT_EQ(P(RowsOf(*storage->Board())), P(board));

    const auto added = StoredRows(database.Location(), OfKey(kKeyC));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_GT(added[0].id, 156);
    EXPECT_EQ(P(added[0].entry), P({"NEW", 400}));
    EXPECT_EQ(added[0].origin.client, "127.0.0.9");
    EXPECT_EQ(added[0].origin.time, kLater);
    const auto below = StoredRows(database.Location(), OfId(156));
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(P(below[0].entry), P(pushedOff));
    EXPECT_EQ(below[0].state, RowState::Shown);
}

} // namespace
} // namespace service::test
