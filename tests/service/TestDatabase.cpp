/*
 * Opens the board, or raw SQL access, on a throwaway database that is either a SQLite file in the
 * test's own folder or a PostgreSQL one. The constructor settles the location once, and the
 * service and the raw calls both reach the same database. Each raw SQLite call opens its own
 * RawDatabase and drops it at the end of the statement, whereas the PostgreSQL side keeps one
 * object.
 */
#include "TestDatabase.h"

#include "RawDatabase.h"

#include "service/storage/OpenStore.h"

namespace service::test {

std::string NameOf(Backend backend) {
    return backend == Backend::Sqlite ? "Sqlite" : "Postgres";
}

TestDatabase::TestDatabase(Backend backend) : backend_(backend) {
    if (backend == Backend::Sqlite) {
        location_ = (dir_.Path() / "h.sqlite").string();
        return;
    }
    postgres_ = std::make_unique<PostgresDatabase>();
    location_ = postgres_->Uri();
}

bool TestDatabase::Ok() const {
    // postgres_ is null for SQLite, so the order of this test matters.
    return backend_ == Backend::Sqlite || postgres_->Ok();
}

std::unique_ptr<Highscores> TestDatabase::Open(const BoardRules& rules, unsigned connections, StoreObserver* observer) {
    std::string error;
    auto store = OpenStore(location_, StoreOptions{connections}, error);
    // Without a store, Start is skipped and error still holds OpenStore's reason.
    auto board = store ? Highscores::Start(std::move(store), rules, error, observer) : nullptr;
    EXPECT_TRUE(board) << error;
    return board;
}

std::string TestDatabase::Refusal(const BoardRules& rules) {
    std::string error;
    auto store = OpenStore(location_, StoreOptions{}, error);
    auto board = store ? Highscores::Start(std::move(store), rules, error) : nullptr;
    EXPECT_FALSE(board);
    return error;
}

void TestDatabase::Exec(const std::string& sql) {
    if (backend_ == Backend::Sqlite) {
        RawDatabase(location_).Exec(sql);
    } else {
        postgres_->Exec(sql);
    }
}

std::int64_t TestDatabase::Number(const std::string& sql) {
    return backend_ == Backend::Sqlite ? RawDatabase(location_).Number(sql) : postgres_->Number(sql);
}

std::int64_t TestDatabase::Tables() {
    return Number(backend_ == Backend::Sqlite
                      ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"
                      : "SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema()");
}

} // namespace service::test
