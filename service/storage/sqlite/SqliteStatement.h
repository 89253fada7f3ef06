#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace service {

// One prepared statement, reused: bind, step, and Reset() before the next use.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    bool Prepare(sqlite3* db, std::string_view sql);

    void Reset();
    bool Bind(int index, std::int64_t value);
    bool BindText(int index, std::string_view text);
    bool BindBlob(int index, std::string_view bytes);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Runs a statement that returns no rows; true on SQLITE_DONE. Resets it either way.
    bool Run();

    std::int64_t Int(int column) const;
    std::string Bytes(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement when leaving the scope it is used in.
class StatementUse {
public:
    explicit StatementUse(SqliteStatement& statement) : statement_(statement) { statement_.Reset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse() { statement_.Reset(); }
    SqliteStatement* operator->() { return &statement_; }

private:
    SqliteStatement& statement_;
};

} // namespace service
