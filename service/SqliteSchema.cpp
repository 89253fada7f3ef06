#include "service/SqliteSchema.h"

#include <sqlite3.h>

namespace service {
namespace {

constexpr const char* kVersionsTable = R"sql(
CREATE TABLE IF NOT EXISTS board_versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  list BLOB NOT NULL);
)sql";

// Rows are only ever appended (and purged from the oldest end): the storage keeps the live keys
// in memory, indexed by key, so no index has to take a random insert per download.
constexpr const char* kKeysTable = R"sql(
CREATE TABLE IF NOT EXISTS issued_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  issued_at INTEGER NOT NULL,
  client TEXT NOT NULL,
  version INTEGER NOT NULL);
)sql";

constexpr const char* kOtherTables = R"sql(
CREATE TABLE IF NOT EXISTS board(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name BLOB NOT NULL,
  score INTEGER NOT NULL,
  save_id INTEGER);
CREATE INDEX IF NOT EXISTS board_rank ON board(score DESC, id ASC);
CREATE TABLE IF NOT EXISTS saves(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key_id INTEGER NOT NULL,
  key INTEGER NOT NULL,
  client TEXT NOT NULL,
  time INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS saves_key ON saves(key_id);
CREATE TABLE IF NOT EXISTS save_entries(
  save_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  name BLOB NOT NULL,
  score INTEGER NOT NULL,
  PRIMARY KEY(save_id, position));
PRAGMA user_version = 1;
)sql";

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

bool PrepareSchema(sqlite3* db, std::string& error) {
    bool ok = Exec(db, "BEGIN IMMEDIATE");
    ok = ok && Exec(db, kVersionsTable) && Exec(db, kKeysTable) && Exec(db, kOtherTables) && Exec(db, "COMMIT");
    if (!ok) {
        error = sqlite3_errmsg(db);
        if (sqlite3_get_autocommit(db) == 0) {
            Exec(db, "ROLLBACK");
        }
    }
    return ok;
}

} // namespace service
