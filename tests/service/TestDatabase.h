#pragma once

#include "PostgresTestServer.h"
#include "ServiceTestSupport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace service::test {

enum class Backend { Sqlite, Postgres };

std::string NameOf(Backend backend);

// A fresh database of one kind as --db names it, and a way into it beside the service, as a
// person with the sqlite3 tool or psql has.
class TestDatabase {
public:
    explicit TestDatabase(Backend backend);

    bool Ok() const;
    Backend Kind() const { return backend_; }
    const std::string& Location() const { return location_; }

    // The board on it under `rules`; nothing (and a failure) when it cannot be opened.
    std::unique_ptr<Highscores> Open(const BoardRules& rules = TestRules(), unsigned connections = 4,
                                     StoreObserver* observer = nullptr);
    // The same, for a test that expects a refusal: the reason.
    std::string Refusal(const BoardRules& rules = TestRules());

    void Exec(const std::string& sql);
    // The first column of the first row as a number; -1 when there is none.
    std::int64_t Number(const std::string& sql);
    // How many tables it holds.
    std::int64_t Tables();

private:
    Backend backend_;
    TempDir dir_;
    std::string location_;
    std::unique_ptr<PostgresDatabase> postgres_;
};

} // namespace service::test
