#include "service/SqliteStorage.h"

#include "service/EntryBlob.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace service {

namespace {

// Code below leans on two details here. UNIQUE on issued_keys.key is how IssueList learns that a
// key is taken, and AUTOINCREMENT ids start at 1 and are not reused, so id 0 can mark a board row
// that is not stored yet. IF NOT EXISTS leaves a table that is already there as it is, so a column
// added here does not reach existing files.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS board(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name BLOB NOT NULL,
  score INTEGER NOT NULL,
  save_id INTEGER);
CREATE INDEX IF NOT EXISTS board_rank ON board(score DESC, id ASC);
CREATE TABLE IF NOT EXISTS issued_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL UNIQUE,
  issued_at INTEGER NOT NULL,
  client TEXT NOT NULL,
  list BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS issued_keys_time ON issued_keys(issued_at);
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
)sql";

// Bounds the search for a free key: after this many collisions in a row IssueList gives up and
// rolls back.
constexpr int kKeyAttempts = 16;

} // namespace

// Prepared once by Prepare and reused by every call, so a statement has to be reset before it is
// bound and run again.
struct SqliteStorage::Statements {
    SqliteStatement begin, commit, rollback;
    SqliteStatement countBoard, selectBoard, insertBoard, deleteBoard;
    SqliteStatement purgeKeys, insertKey, findKey;
    SqliteStatement selectMerged, insertSave, insertSaveEntry;
    SqliteStatement recentSaves, saveEntries;
};

// A row of issued_keys with its list decoded: the board as it was handed out, which may differ
// from the board at the time of the upload.
struct SqliteStorage::IssuedKey {
    std::int64_t id = 0;
    std::int32_t key = 0;
    UnixTime issuedAt = 0;
    std::vector<net::ListEntry> list;
};

// Takes over the connection, which the destructor closes. The statements stay unprepared until
// Prepare has run.
SqliteStorage::SqliteStorage(sqlite3* db) : db_(db), statements_(std::make_unique<Statements>()) {}

SqliteStorage::~SqliteStorage()
{
    statements_.reset(); // statements first: the connection closes only without them
    sqlite3_close(db_);
}

std::unique_ptr<SqliteStorage> SqliteStorage::Open(const std::string& path, std::string& error)
{
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so mutex_ is what keeps two
    // threads from using it at once.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        // A failed open usually still leaves a handle that must be closed, and closing null does
        // nothing. The message is copied first because it belongs to the handle.
        sqlite3_close(db);
        return nullptr;
    }
    // From here on the storage owns the connection, so the early returns below close it too.
    std::unique_ptr<SqliteStorage> storage(new SqliteStorage(db));
    sqlite3_busy_timeout(db, 5000); // the moderation commands may hold the write lock briefly
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    // The tables have to exist by now: SQLite checks table and column names when it prepares a
    // statement.
    if (!storage->Prepare(error)) {
        return nullptr;
    }
    if (!storage->FillEmptyBoard()) {
        error = std::string("cannot fill the board: ") + sqlite3_errmsg(db);
        return nullptr;
    }
    return storage;
}

bool SqliteStorage::Prepare(std::string& error)
{
    auto& s = *statements_;
    // BEGIN IMMEDIATE takes the write lock at once, so what a transaction reads cannot be changed
    // by another process before it writes. Equal scores rank by id, so the older row stays ahead.
    const std::pair<SqliteStatement*, const char*> all[] = {
        {&s.begin, "BEGIN IMMEDIATE"},
        {&s.commit, "COMMIT"},
        {&s.rollback, "ROLLBACK"},
        {&s.countBoard, "SELECT COUNT(*) FROM board"},
        {&s.selectBoard, "SELECT id, name, score FROM board ORDER BY score DESC, id ASC"},
        {&s.insertBoard, "INSERT INTO board(name, score, save_id) VALUES(?1, ?2, ?3)"},
        {&s.deleteBoard, "DELETE FROM board WHERE id = ?1"},
        {&s.purgeKeys, "DELETE FROM issued_keys WHERE issued_at < ?1"},
        {&s.insertKey, "INSERT INTO issued_keys(key, issued_at, client, list) VALUES(?1, ?2, ?3, ?4)"},
        {&s.findKey, "SELECT id, issued_at, list FROM issued_keys WHERE key = ?1"},
        {&s.selectMerged, "SELECT e.name, e.score FROM save_entries e JOIN saves s ON e.save_id = s.id "
                          "WHERE s.key_id = ?1 ORDER BY e.save_id, e.position"},
        {&s.insertSave, "INSERT INTO saves(key_id, key, client, time) VALUES(?1, ?2, ?3, ?4)"},
        {&s.insertSaveEntry, "INSERT INTO save_entries(save_id, position, name, score) VALUES(?1, ?2, ?3, ?4)"},
        {&s.recentSaves, "SELECT id, key, client, time FROM saves ORDER BY id DESC LIMIT ?1"},
        {&s.saveEntries, "SELECT name, score FROM save_entries WHERE save_id = ?1 ORDER BY position"},
    };
    for (const auto& [statement, sql] : all) {
        if (!statement->Prepare(db_, sql)) {
            error = std::string("cannot prepare \"") + sql + "\": " + sqlite3_errmsg(db_);
            return false;
        }
    }
    return true;
}

bool SqliteStorage::Begin()
{
    return statements_->begin.Run();
}

bool SqliteStorage::Commit()
{
    return statements_->commit.Run();
}

void SqliteStorage::Rollback()
{
    // Autocommit is off only inside a transaction. When BEGIN failed, or SQLite already rolled
    // back by itself after an error, there is nothing left to undo.
    if (sqlite3_get_autocommit(db_) == 0) {
        statements_->rollback.Run();
    }
}

// Counts inside the write transaction, so two processes opening a new file together cannot both
// fill it. A board that has rows is left alone and the transaction commits without changes.
bool SqliteStorage::FillEmptyBoard()
{
    std::lock_guard lock(mutex_);
    if (!Begin()) {
        return false;
    }
    // Stays -1 when the count cannot be read, which keeps a failed read from passing for an empty
    // board.
    std::int64_t rows = -1;
    {
        StatementUse count(statements_->countBoard);
        if (count->Step() == SQLITE_ROW) {
            rows = count->Int(0);
        }
    }
    bool ok = rows >= 0;
    // Rising scores 0..99 under one name: the same list a fresh launcher holds, so its first
    // upload adds nothing.
    for (std::int32_t score = 0; ok && rows == 0 && score < static_cast<std::int32_t>(kBoardSize); ++score) {
        ok = InsertBoardRow(net::ListEntry{kDefaultEntryName, score}, 0);
    }
    if (ok && Commit()) {
        return true;
    }
    Rollback();
    return false;
}

// Nothing means the read failed; an empty vector would mean a board without rows. The caller holds
// mutex_, and a transaction as well if it goes on to write.
std::optional<std::vector<BoardEntry>> SqliteStorage::ReadBoard()
{
    StatementUse select(statements_->selectBoard);
    std::vector<BoardEntry> board;
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        board.push_back(BoardEntry{select->Int(0),
                                   net::ListEntry{select->Bytes(1), static_cast<std::int32_t>(select->Int(2))}});
    }
    // A loop that ended on an error may have read only part of the rows, and ReplaceBoard must not
    // work from a partial board.
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return board;
}

// Needs no transaction of its own, since a single SELECT sees one consistent state of the
// database.
std::optional<std::vector<BoardEntry>> SqliteStorage::Board()
{
    std::lock_guard lock(mutex_);
    return ReadBoard();
}

// A saveId of 0 means that no save stands behind the row, as for default and refill rows; the
// third parameter is then not bound.
bool SqliteStorage::InsertBoardRow(const net::ListEntry& entry, std::int64_t saveId)
{
    auto& insert = statements_->insertBoard;
    insert.Reset();
    const bool bound = insert.BindBlob(1, entry.name) && insert.Bind(2, entry.score) &&
                       (saveId == 0 || insert.Bind(3, saveId));
    return bound && insert.Run();
}

bool SqliteStorage::DeleteBoardRow(std::int64_t id)
{
    auto& remove = statements_->deleteBoard;
    remove.Reset();
    // Deleting an id that is not there succeeds in SQL, so the change count is what turns a
    // missing row into a failure.
    return remove.Bind(1, id) && remove.Run() && sqlite3_changes(db_) == 1;
}

// Purges old keys, reads the board and stores it under a new key in one transaction. The purge
// comes first, so the value of an expired key can be handed out again without hitting the UNIQUE
// rule.
std::optional<IssuedList> SqliteStorage::IssueList(const std::string& client, UnixTime now, std::int64_t ttlSeconds,
                                                   const KeySource& keys)
{
    std::lock_guard lock(mutex_);
    if (!Begin()) {
        return std::nullopt;
    }
    auto& s = *statements_;
    s.purgeKeys.Reset();
    std::optional<IssuedList> issued;
    // With now 1000 and a lifetime of 600, a key issued at 399 is deleted and one issued at 400
    // stays. ApplySave draws the same line.
    auto board = s.purgeKeys.Bind(1, now - ttlSeconds) && s.purgeKeys.Run() ? ReadBoard() : std::nullopt;
    if (board) {
        IssuedList list;
        for (const auto& row : *board) {
            list.entries.push_back(row.entry);
        }
        const std::string blob = EncodeEntryBlob(list.entries);
        // A collision undoes only the failed INSERT and leaves the transaction open, so the next
        // attempt can go on with another key.
        for (int attempt = 0; attempt < kKeyAttempts && !issued; ++attempt) {
            const auto key = keys();
            if (!key) {
                break;
            }
            StatementUse insert(s.insertKey);
            if (!insert->Bind(1, *key) || !insert->Bind(2, now) || !insert->BindText(3, client) ||
                !insert->BindBlob(4, blob)) {
                break;
            }
            const int rc = insert->Step();
            if (rc == SQLITE_DONE) {
                list.key = *key;
                issued = std::move(list);
            } else if (rc != SQLITE_CONSTRAINT) {
                break; // anything but a live key of the same value is a real failure
            }
        }
    }
    // The key leaves this method only after the commit, so a client does not get one that was
    // never stored.
    if (issued && Commit()) {
        return issued;
    }
    Rollback();
    return std::nullopt;
}

// Looks the key up without judging its age, which ApplySave does. Nothing is also the answer when
// the stored list cannot be decoded.
std::optional<SqliteStorage::IssuedKey> SqliteStorage::FindKey(std::int32_t key)
{
    StatementUse find(statements_->findKey);
    if (!find->Bind(1, key)) {
        return std::nullopt;
    }
    const int rc = find->Step();
    if (rc != SQLITE_ROW) {
        return std::nullopt;
    }
    auto list = DecodeEntryBlob(find->Bytes(2));
    if (!list) {
        return std::nullopt;
    }
    return IssuedKey{find->Int(0), key, find->Int(1), std::move(*list)};
}

// What earlier saves under the same key added, in the order they were recorded. Empty for a key's
// first save; nothing when the read failed.
std::optional<std::vector<net::ListEntry>> SqliteStorage::MergedUnder(std::int64_t keyId)
{
    StatementUse select(statements_->selectMerged);
    if (!select->Bind(1, keyId)) {
        return std::nullopt;
    }
    std::vector<net::ListEntry> merged;
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        merged.push_back(net::ListEntry{select->Bytes(0), static_cast<std::int32_t>(select->Int(1))});
    }
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return merged;
}

// Writes the save and its entries, numbered from 0 in the order given. A save that added no
// entries still gets its row. The caller rolls back on failure.
std::optional<std::int64_t> SqliteStorage::RecordSave(const IssuedKey& key, const std::string& client, UnixTime now,
                                                      std::span<const net::ListEntry> added)
{
    auto& s = *statements_;
    s.insertSave.Reset();
    if (!s.insertSave.Bind(1, key.id) || !s.insertSave.Bind(2, key.key) || !s.insertSave.BindText(3, client) ||
        !s.insertSave.Bind(4, now) || !s.insertSave.Run()) {
        return std::nullopt;
    }
    // Read before the entries go in, because each of those inserts changes the last row id as
    // well.
    const std::int64_t saveId = sqlite3_last_insert_rowid(db_);
    for (std::size_t i = 0; i < added.size(); ++i) {
        s.insertSaveEntry.Reset();
        if (!s.insertSaveEntry.Bind(1, saveId) || !s.insertSaveEntry.Bind(2, static_cast<std::int64_t>(i)) ||
            !s.insertSaveEntry.BindBlob(3, added[i].name) || !s.insertSaveEntry.Bind(4, added[i].score) ||
            !s.insertSaveEntry.Run()) {
            return std::nullopt;
        }
    }
    return saveId;
}

// Writes only the difference between the two boards. With ids 1, 2, 3 before and 1, 0, 2 after,
// row 3 is deleted and the row with id 0 is inserted under saveId; rows 1 and 2 stay untouched and
// keep their ids.
bool SqliteStorage::ReplaceBoard(std::span<const BoardEntry> before, std::span<const BoardEntry> after,
                                 std::int64_t saveId)
{
    std::set<std::int64_t> kept;
    for (const auto& row : after) {
        kept.insert(row.id);
    }
    for (const auto& row : before) {
        if (!kept.contains(row.id) && !DeleteBoardRow(row.id)) {
            return false;
        }
    }
    // Best first, so rows of equal score get ids in the order the merge ranked them.
    for (const auto& row : after) {
        if (row.id == 0 && !InsertBoardRow(row.entry, saveId)) {
            return false;
        }
    }
    return true;
}

// Looks up the key, merges, records and rewrites the board in one transaction, so a failure at any
// step leaves neither a save without its board rows nor the reverse.
SaveOutcome SqliteStorage::ApplySave(std::int32_t key, std::span<const net::ListEntry> upload,
                                     const std::string& client, UnixTime now, std::int64_t ttlSeconds)
{
    std::lock_guard lock(mutex_);
    if (!Begin()) {
        return {SaveStatus::Failed, {}};
    }
    SaveOutcome outcome{SaveStatus::Failed, {}};
    const auto issued = FindKey(key);
    // Expired keys are purged only when a list is issued, so an old one can still be in the table
    // and its age is checked here.
    if (!issued || issued->issuedAt < now - ttlSeconds) {
        Rollback();
        return {SaveStatus::UnknownKey, {}};
    }
    const auto merged = MergedUnder(issued->id);
    const auto board = ReadBoard();
    if (merged && board) {
        auto result = MergeUpload(*board, issued->list, *merged, upload);
        const auto saveId = RecordSave(*issued, client, now, result.added);
        // The save is recorded before the board changes because the new board rows carry its id.
        if (saveId && ReplaceBoard(*board, result.board, *saveId)) {
            outcome = {SaveStatus::Saved, std::move(result.added)};
        }
    }
    if (outcome.status == SaveStatus::Saved && Commit()) {
        return outcome;
    }
    Rollback();
    return {SaveStatus::Failed, {}};
}

std::optional<net::ListEntry> SqliteStorage::RemoveRank(std::size_t rank)
{
    std::lock_guard lock(mutex_);
    if (!Begin()) {
        return std::nullopt;
    }
    std::optional<net::ListEntry> removed;
    const auto board = ReadBoard();
    // Ranks start at 1, so rank 1 is index 0. The range check also rules out an empty board, which
    // back() below relies on.
    if (board && rank >= 1 && rank <= board->size() && DeleteBoardRow((*board)[rank - 1].id)) {
        // A refill row below everything keeps the board at its full size.
        const std::int32_t lowest = board->back().entry.score;
        // The refill scores 0, or the lowest score if that is negative: a lowest of 7 gives 0, a
        // lowest of -5 gives -5. On a tie its newer id puts it last.
        if (InsertBoardRow(net::ListEntry{kDefaultEntryName, std::min<std::int32_t>(0, lowest)}, 0)) {
            removed = (*board)[rank - 1].entry;
        }
    }
    if (removed && Commit()) {
        return removed;
    }
    Rollback();
    return std::nullopt;
}

// Reads the saves first and then the entries of each one. Any failed read drops the whole answer,
// so a save is not shown with entries missing.
std::optional<std::vector<SaveRecord>> SqliteStorage::RecentSaves(std::size_t count)
{
    std::lock_guard lock(mutex_);
    std::vector<SaveRecord> saves;
    {
        StatementUse select(statements_->recentSaves);
        if (!select->Bind(1, static_cast<std::int64_t>(count))) {
            return std::nullopt;
        }
        int rc = SQLITE_ROW;
        while ((rc = select->Step()) == SQLITE_ROW) {
            saves.push_back(SaveRecord{select->Int(0), static_cast<std::int32_t>(select->Int(1)), select->Bytes(2),
                                       select->Int(3), {}});
        }
        if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    for (auto& save : saves) {
        StatementUse select(statements_->saveEntries);
        if (!select->Bind(1, save.id)) {
            return std::nullopt;
        }
        int rc = SQLITE_ROW;
        while ((rc = select->Step()) == SQLITE_ROW) {
            save.added.push_back(net::ListEntry{select->Bytes(0), static_cast<std::int32_t>(select->Int(1))});
        }
        if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    return saves;
}

} // namespace service
