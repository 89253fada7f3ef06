/*
 * Carries one SQLite statement handle through its life: Prepare compiles it, the Bind calls fill
 * parameters numbered from 1, and Step or Run executes it. Int and Bytes read the current row,
 * with columns numbered from 0, so they belong between a Step that gave SQLITE_ROW and the next
 * Step or Reset.
 */
#include "service/storage/sqlite/SqliteStatement.h"

namespace service {

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

bool SqliteStatement::Prepare(sqlite3* db, std::string_view sql) {
    // Finalizing null does nothing, so a first Prepare and a repeated one take the same path.
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement_,
                              nullptr) == SQLITE_OK;
}

void SqliteStatement::Reset() {
    sqlite3_reset(statement_);
    // sqlite3_reset keeps the bound values; clearing them makes a parameter left unbound next time
    // read as NULL.
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::Bind(int index, std::int64_t value) {
    return sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
}

bool SqliteStatement::BindText(int index, std::string_view text) {
    return sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool SqliteStatement::BindBlob(int index, std::string_view bytes) {
    // A zero-length blob still binds as a blob, not as NULL.
    return sqlite3_bind_blob(statement_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

int SqliteStatement::Step() {
    return sqlite3_step(statement_);
}

bool SqliteStatement::Run() {
    const int rc = sqlite3_step(statement_);
    Reset();
    return rc == SQLITE_DONE;
}

std::int64_t SqliteStatement::Int(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::Bytes(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    // SQLite gives a null pointer for NULL and for a zero-length blob, so both come back as an
    // empty string.
    if (data == nullptr || size <= 0) {
        return {};
    }
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

} // namespace service
