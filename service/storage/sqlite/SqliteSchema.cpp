#include "service/storage/sqlite/SqliteSchema.h"

#include "service/storage/SchemaRefusal.h"

#include <sqlite3.h>

#include <optional>

namespace service {
namespace {

constexpr const char* kVersionsTable = R"sql(
CREATE TABLE board_versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  list BLOB NOT NULL);
)sql";

// Rows are only ever appended (and purged from the oldest end): the connection keeps the live
// keys in memory, indexed by key, so no index has to take a random insert per download.
// save_due is the key's save allowance (see SaveAllowance).
constexpr const char* kKeysTable = R"sql(
CREATE TABLE issued_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  issued_at INTEGER NOT NULL,
  client TEXT NOT NULL,
  version INTEGER NOT NULL,
  save_due INTEGER NOT NULL DEFAULT 0);
)sql";

// The third layout keeps each key's save allowance with the key.
constexpr const char* kAddSaveDue = "ALTER TABLE issued_keys ADD COLUMN save_due INTEGER NOT NULL DEFAULT 0;";

constexpr const char* kOtherTables = R"sql(
CREATE TABLE board(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name BLOB NOT NULL,
  score INTEGER NOT NULL,
  save_id INTEGER);
CREATE INDEX board_rank ON board(score DESC, id ASC);
CREATE TABLE saves(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key_id INTEGER NOT NULL,
  key INTEGER NOT NULL,
  client TEXT NOT NULL,
  time INTEGER NOT NULL);
CREATE INDEX saves_key ON saves(key_id);
CREATE TABLE save_entries(
  save_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  name BLOB NOT NULL,
  score INTEGER NOT NULL,
  PRIMARY KEY(save_id, position));
)sql";

// The first version kept a copy of the list in every key row. Each distinct list becomes one
// board version, oldest first so versions keep rising with the keys that name them, and every
// key keeps its row id, so the saves made under it stay its own.
constexpr const char* kFromFirstVersion = R"sql(
CREATE INDEX issued_keys_list ON issued_keys(list);
INSERT INTO board_versions(list) SELECT list FROM issued_keys GROUP BY list ORDER BY MIN(id);
ALTER TABLE issued_keys RENAME TO issued_keys_first;
)sql";

constexpr const char* kFromFirstVersionKeys = R"sql(
INSERT INTO issued_keys(id, key, issued_at, client, version)
  SELECT k.id, k.key, k.issued_at, k.client, v.id
  FROM issued_keys_first k JOIN board_versions v ON v.list = k.list ORDER BY k.id;
DROP TABLE issued_keys_first;
)sql";

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<long long> Number(sqlite3* db, const char* sql) {
    sqlite3_stmt* query = nullptr;
    std::optional<long long> value;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
        value = sqlite3_column_int64(query, 0);
    }
    sqlite3_finalize(query);
    return value;
}

enum class Layout { New, First, BoardVersions, PagesGivenBack, Current, Newer, Unknown };

Layout LayoutOf(sqlite3* db, long long userVersion) {
    if (userVersion > kSqliteSchemaVersion) {
        return Layout::Newer;
    }
    if (userVersion == kSqliteSchemaVersion) {
        return Layout::Current;
    }
    if (userVersion == 1) {
        return Layout::BoardVersions;
    }
    if (userVersion == 2) {
        return Layout::PagesGivenBack;
    }
    const auto tables =
        Number(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('board', 'issued_keys')");
    if (tables == 0) {
        return Layout::New;
    }
    const auto lists = Number(db, "SELECT COUNT(*) FROM pragma_table_info('issued_keys') WHERE name = 'list'");
    return tables == 2 && lists == 1 ? Layout::First : Layout::Unknown;
}

// Inside the open transaction: brings the tables from `layout` to the current one.
bool Upgrade(sqlite3* db, Layout layout) {
    switch (layout) {
    case Layout::New:
        return Exec(db, kVersionsTable) && Exec(db, kKeysTable) && Exec(db, kOtherTables);
    case Layout::First:
        return Exec(db, kVersionsTable) && Exec(db, kFromFirstVersion) && Exec(db, kKeysTable) &&
               Exec(db, kFromFirstVersionKeys);
    case Layout::BoardVersions:
    case Layout::PagesGivenBack:
        return Exec(db, kAddSaveDue);
    case Layout::Current:
        return true;
    case Layout::Newer:
    case Layout::Unknown:
        break;
    }
    return false;
}

std::string Refusal(Layout layout, long long userVersion) {
    return layout == Layout::Newer ? NewerSchemaRefusal(userVersion, kSqliteSchemaVersion) : ForeignSchemaRefusal();
}

bool GivesBackFreePages(sqlite3* db) {
    return Number(db, "PRAGMA auto_vacuum") == 2; // incremental
}

} // namespace

bool PrepareSchema(sqlite3* db, std::string& error) {
    if (!Exec(db, "BEGIN IMMEDIATE")) {
        error = sqlite3_errmsg(db);
        return false;
    }
    const auto userVersion = Number(db, "PRAGMA user_version").value_or(-1);
    const Layout layout = userVersion < 0 ? Layout::Unknown : LayoutOf(db, userVersion);
    bool ok = Upgrade(db, layout);
    if (ok && layout != Layout::Current) {
        ok = Exec(db, ("PRAGMA user_version = " + std::to_string(kSqliteSchemaVersion)).c_str());
    }
    if (!ok || !Exec(db, "COMMIT")) {
        error = layout == Layout::Newer || layout == Layout::Unknown ? Refusal(layout, userVersion)
                                                                     : std::string(sqlite3_errmsg(db));
        Exec(db, "ROLLBACK");
        return false;
    }
    // A file made before it gave pages back is rebuilt once; VACUUM cannot run in a transaction.
    if (!GivesBackFreePages(db) && !(Exec(db, "PRAGMA auto_vacuum = INCREMENTAL") && Exec(db, "VACUUM"))) {
        error = std::string("cannot rebuild the file to give freed pages back: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

} // namespace service
