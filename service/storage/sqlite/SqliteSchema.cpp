#include "service/storage/sqlite/SqliteSchema.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/MergeHistory.h"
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
// save_due is the key's save allowance (see SaveAllowance), last_upload its last accepted upload
// (an entry blob; NULL before its first save).
constexpr const char* kKeysTable = R"sql(
CREATE TABLE issued_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  issued_at INTEGER NOT NULL,
  client TEXT NOT NULL,
  version INTEGER NOT NULL,
  save_due INTEGER NOT NULL DEFAULT 0,
  last_upload BLOB);
)sql";

// The third layout keeps each key's save allowance with the key.
constexpr const char* kAddSaveDue = "ALTER TABLE issued_keys ADD COLUMN save_due INTEGER NOT NULL DEFAULT 0;";
// The fourth its last upload.
constexpr const char* kAddLastUpload = "ALTER TABLE issued_keys ADD COLUMN last_upload BLOB;";

// A row stays when it leaves the board: state 0 shown (the best kBoardSize of them are the
// board), 1 held, 2 hidden. key, client and added_at copy its save's, which pruning deletes.
constexpr const char* kOtherTables = R"sql(
CREATE TABLE board(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name BLOB NOT NULL,
  score INTEGER NOT NULL,
  save_id INTEGER,
  state INTEGER NOT NULL DEFAULT 0,
  key INTEGER,
  client TEXT,
  added_at INTEGER);
CREATE TABLE saves(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key_id INTEGER NOT NULL,
  key INTEGER NOT NULL,
  client TEXT NOT NULL,
  time INTEGER NOT NULL,
  added BLOB NOT NULL);
)sql";

// Ranking reads shown rows only, and the held rows are counted by client; held and hidden rows
// are few, so neither index carries the rows it never looks at.
constexpr const char* kBoardIndexes = R"sql(
CREATE INDEX board_rank ON board(score DESC, id ASC) WHERE state = 0;
CREATE INDEX board_held ON board(client) WHERE state = 1;
)sql";

// Flagged saves with their evidence (entry blobs), and what moderators did: the service only
// ever appends to the audit tables.
constexpr const char* kModerationTables = R"sql(
CREATE TABLE reviews(
  save_id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  client TEXT NOT NULL,
  key INTEGER NOT NULL,
  rules INTEGER NOT NULL,
  held INTEGER NOT NULL,
  added BLOB NOT NULL,
  missing BLOB NOT NULL,
  decision INTEGER NOT NULL DEFAULT 0,
  decided_at INTEGER);
CREATE TABLE audit_log(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  action TEXT NOT NULL,
  operator TEXT NOT NULL,
  target TEXT NOT NULL,
  reason TEXT NOT NULL);
CREATE TABLE audit_rows(
  action_id INTEGER NOT NULL,
  row_id INTEGER NOT NULL,
  name BLOB NOT NULL,
  score INTEGER NOT NULL,
  was INTEGER NOT NULL,
  now INTEGER NOT NULL);
CREATE INDEX audit_rows_action ON audit_rows(action_id);
)sql";

// The fifth layout keeps rows pushed off the board, with where each came from: the rows of an
// older file came from the save they name, while that save is still kept. Up to the fourth the
// rows pushed off were deleted, so there are none to carry over.
constexpr const char* kKeepRows = R"sql(
ALTER TABLE board ADD COLUMN state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE board ADD COLUMN key INTEGER;
ALTER TABLE board ADD COLUMN client TEXT;
ALTER TABLE board ADD COLUMN added_at INTEGER;
UPDATE board SET (key, client, added_at) = (SELECT key, client, time FROM saves WHERE saves.id = board.save_id)
  WHERE save_id IN (SELECT id FROM saves);
DROP INDEX board_rank;
)sql";

// Up to the third layout a save's entries were rows of their own (save_entries) and a save
// merged against all of them under its key (by saves_key). The fourth keeps them as one blob
// in the save's row, and each key's last upload, so a save reads two lists whatever came before.
constexpr const char* kAddSaveBlob = "ALTER TABLE saves ADD COLUMN added BLOB NOT NULL DEFAULT x'';";
constexpr const char* kDropSaveRows = "DROP TABLE save_entries; DROP INDEX saves_key;";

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

// A statement of the upgrade, finalized when it goes.
class Query {
public:
    Query(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) == SQLITE_OK; }
    ~Query() { sqlite3_finalize(statement_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool Ok() const { return ok_; }
    int Step() { return sqlite3_step(statement_); }
    std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
    std::string_view Bytes(int column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return bytes == nullptr ? std::string_view()
                                : std::string_view(bytes, sqlite3_column_bytes(statement_, column));
    }
    // Binds ?1 and ?2 and runs it once.
    bool Run(std::int64_t id, const std::string& blob) {
        sqlite3_reset(statement_);
        return sqlite3_bind_int64(statement_, 1, id) == SQLITE_OK &&
               sqlite3_bind_blob(statement_, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT) ==
                   SQLITE_OK &&
               sqlite3_step(statement_) == SQLITE_DONE;
    }

private:
    sqlite3_stmt* statement_ = nullptr;
    bool ok_ = false;
};

// Each save's entry rows become its blob.
bool SaveRowsToBlobs(sqlite3* db) {
    Query rows(db, "SELECT save_id, name, score FROM save_entries ORDER BY save_id, position");
    Query update(db, "UPDATE saves SET added = ?2 WHERE id = ?1");
    if (!rows.Ok() || !update.Ok()) {
        return false;
    }
    std::int64_t save = 0;
    std::vector<net::ListEntry> added;
    int rc = SQLITE_ROW;
    while ((rc = rows.Step()) == SQLITE_ROW) {
        if (rows.Int(0) != save && !added.empty() && !update.Run(save, EncodeEntryBlob(added))) {
            return false;
        }
        if (rows.Int(0) != save) {
            added.clear();
        }
        save = rows.Int(0);
        added.push_back(net::ListEntry{std::string(rows.Bytes(1)), static_cast<std::int32_t>(rows.Int(2))});
    }
    return rc == SQLITE_DONE && (added.empty() || update.Run(save, EncodeEntryBlob(added)));
}

// Each key with saves gets the stand-in for its last upload that its list and everything merged
// under it make (see MergeHistory); a key without saves has none, as a fresh key.
bool FoldKeyHistories(sqlite3* db) {
    Query saves(db, "SELECT s.key_id, v.list, s.added FROM saves s JOIN issued_keys k ON k.id = s.key_id "
                    "JOIN board_versions v ON v.id = k.version ORDER BY s.key_id, s.id");
    Query update(db, "UPDATE issued_keys SET last_upload = ?2 WHERE id = ?1");
    if (!saves.Ok() || !update.Ok()) {
        return false;
    }
    std::int64_t key = 0;
    std::optional<MergeHistory> history;
    const auto store = [&] { return !history || update.Run(key, EncodeEntryBlob(history->Folded())); };
    int rc = SQLITE_ROW;
    while ((rc = saves.Step()) == SQLITE_ROW) {
        if (!history || saves.Int(0) != key) {
            if (!store()) {
                return false;
            }
            key = saves.Int(0);
            const auto issued = DecodeEntryBlob(saves.Bytes(1));
            history.emplace(issued ? *issued : std::vector<net::ListEntry>{});
        }
        const auto added = DecodeEntryBlob(saves.Bytes(2));
        if (!added) {
            return false;
        }
        history->Add(*added);
    }
    return rc == SQLITE_DONE && store();
}

bool FromSaveRows(sqlite3* db) {
    return Exec(db, kAddSaveBlob) && SaveRowsToBlobs(db) && FoldKeyHistories(db) && Exec(db, kDropSaveRows);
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

enum class Layout { New, First, BoardVersions, PagesGivenBack, SaveAllowance, LastUploads, Current, Newer, Unknown };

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
    if (userVersion == 3) {
        return Layout::SaveAllowance;
    }
    if (userVersion == 4) {
        return Layout::LastUploads;
    }
    const auto tables =
        Number(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('board', 'issued_keys')");
    if (tables == 0) {
        return Layout::New;
    }
    const auto lists = Number(db, "SELECT COUNT(*) FROM pragma_table_info('issued_keys') WHERE name = 'list'");
    return tables == 2 && lists == 1 ? Layout::First : Layout::Unknown;
}

bool FromLastUploads(sqlite3* db) {
    return Exec(db, kKeepRows) && Exec(db, kBoardIndexes) && Exec(db, kModerationTables);
}

// Inside the open transaction: brings the tables from `layout` to the current one.
bool Upgrade(sqlite3* db, Layout layout) {
    switch (layout) {
    case Layout::New:
        return Exec(db, kVersionsTable) && Exec(db, kKeysTable) && Exec(db, kOtherTables) && Exec(db, kBoardIndexes) &&
               Exec(db, kModerationTables);
    case Layout::First:
        return Exec(db, kVersionsTable) && Exec(db, kFromFirstVersion) && Exec(db, kKeysTable) &&
               Exec(db, kFromFirstVersionKeys) && FromSaveRows(db) && FromLastUploads(db);
    case Layout::BoardVersions:
    case Layout::PagesGivenBack:
        return Exec(db, kAddSaveDue) && Exec(db, kAddLastUpload) && FromSaveRows(db) && FromLastUploads(db);
    case Layout::SaveAllowance:
        return Exec(db, kAddLastUpload) && FromSaveRows(db) && FromLastUploads(db);
    case Layout::LastUploads:
        return FromLastUploads(db);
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
