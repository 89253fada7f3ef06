/*
 * Keeps the board, its versions and the issued keys in one SQLite file, with copies of the current
 * board and the live keys in memory. Open prepares everything on the calling thread and then
 * starts the writer, which from then on runs the jobs in batches, one transaction per batch.
 * RunBatch first brings the memory up to date with the file, applies the jobs, commits, and only
 * then reports their results. When a commit fails, the memory is marked out of date and read again
 * from the file.
 */
#include "service/storage/sqlite/SqliteStorage.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/StorageJob.h"
#include "service/storage/sqlite/SqliteSchema.h"
#include "service/storage/sqlite/SqliteStorageStatements.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace service {

namespace {

// Bounds how often Issue draws another key number after hitting one that is in use, so a crowded
// key space makes the request fail instead of looping without end.
constexpr int kKeyAttempts = 16;
constexpr int kSynchronousNormal = 1;
constexpr int kSynchronousFull = 2;

std::vector<net::ListEntry> EntriesOf(const BoardRows& rows) {
    std::vector<net::ListEntry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
        entries.push_back(row.entry);
    }
    return entries;
}

// Order and length count as well as content: the same entries in another order are a different
// list. Row ids are not compared.
bool SameEntries(std::span<const net::ListEntry> a, std::span<const net::ListEntry> b) {
    return std::ranges::equal(
        a, b, [](const net::ListEntry& x, const net::ListEntry& y) { return x.name == y.name && x.score == y.score; });
}

} // namespace

// The writer only receives its callback here. It is started at the end of Open, once the tables,
// statements and board are ready for RunBatch.
SqliteStorage::SqliteStorage(sqlite3* db, const std::string& path, const StorageLimits& limits)
    : db_(db), limits_(limits), statements_(std::make_unique<Statements>()), checkpointer_(path),
      writer_([this](GroupCommit::Batch& b) { RunBatch(b); }) {}

SqliteStorage::~SqliteStorage() {
    // The writer goes first, because a running batch uses the statements and the connection
    // released below.
    writer_.Stop();
    checkpointer_.Stop(); // its connection closes first: the last one to close cleans up the log
    statements_.reset();  // statements first: the connection closes only without them
    sqlite3_close(db_);
}

std::unique_ptr<SqliteStorage> SqliteStorage::Open(const std::string& path, std::string& error,
                                                   const StorageLimits& limits) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
    // once: Open has it until the writer starts, then the writer thread.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        // A failed open usually still yields a handle, which has to be closed; closing null does
        // nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // From here the object owns the connection, so the early returns below close it through the
    // destructor.
    std::unique_ptr<SqliteStorage> storage(new SqliteStorage(db, path, limits));
    sqlite3_busy_timeout(db, 5000); // the moderation commands may hold the write lock briefly
    // The tables first, in the journal mode the file has, so a file this service cannot read is
    // left as it was; auto_vacuum before them, as it only takes on a file without tables.
    if (sqlite3_exec(db, "PRAGMA auto_vacuum=INCREMENTAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        !PrepareSchema(db, error)) {
        error = error.empty() ? sqlite3_errmsg(db) : error;
        return nullptr;
    }
    // The journal mode cannot change inside a transaction, so this runs after PrepareSchema has
    // committed. A negative cache_size is in KiB, so -16384 is 16 MiB; the journal limit is in
    // bytes, so 67108864 is 64 MiB.
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                        "PRAGMA cache_size=-16384; PRAGMA journal_size_limit=67108864;";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    storage->synchronous_ = kSynchronousFull;
    storage->checkpointer_.Attach(db);
    // Preparing a statement looks up its tables and columns, so a mismatch stops Open here instead
    // of failing a later job.
    if (!storage->Prepare(error)) {
        return nullptr;
    }
    if (!storage->FillEmptyBoard()) {
        error = std::string("cannot fill the board: ") + sqlite3_errmsg(db);
        return nullptr;
    }
    if (!storage->writer_.Start()) {
        error = "cannot start the storage's writer thread";
        return nullptr;
    }
    return storage;
}

bool SqliteStorage::Prepare(std::string& error) {
    auto& s = *statements_;
    // Equal scores rank by row id, so the row inserted earlier stays ahead. The vacuum statement
    // gives back at most 2048 pages per run, which bounds how long one clean-up holds the write
    // lock.
    const std::pair<SqliteStatement*, const char*> all[] = {
        {&s.begin, "BEGIN IMMEDIATE"},
        {&s.commit, "COMMIT"},
        {&s.rollback, "ROLLBACK"},
        {&s.savepoint, "SAVEPOINT job"},
        {&s.release, "RELEASE job"},
        {&s.rollbackTo, "ROLLBACK TO job"},
        {&s.syncFull, "PRAGMA synchronous=FULL"},
        {&s.syncNormal, "PRAGMA synchronous=NORMAL"},
        {&s.dataVersion, "PRAGMA data_version"},
        {&s.countBoard, "SELECT COUNT(*) FROM board"},
        {&s.selectBoard, "SELECT id, name, score FROM board ORDER BY score DESC, id ASC"},
        {&s.insertBoard, "INSERT INTO board(name, score, save_id) VALUES(?1, ?2, ?3)"},
        {&s.deleteBoard, "DELETE FROM board WHERE id = ?1"},
        {&s.latestVersion, "SELECT id, list FROM board_versions ORDER BY id DESC LIMIT 1"},
        {&s.selectVersion, "SELECT list FROM board_versions WHERE id = ?1"},
        {&s.insertVersion, "INSERT INTO board_versions(list) VALUES(?1)"},
        {&s.deleteVersion, "DELETE FROM board_versions WHERE id = ?1"},
        {&s.allVersions, "SELECT id FROM board_versions"},
        {&s.loadKeys, "SELECT id, key, issued_at, version FROM issued_keys ORDER BY id"},
        {&s.purgeKeys, "DELETE FROM issued_keys WHERE id < ?1"},
        {&s.insertKey, "INSERT INTO issued_keys(key, issued_at, client, version) VALUES(?1, ?2, ?3, ?4)"},
        {&s.selectMerged, "SELECT e.name, e.score FROM save_entries e JOIN saves s ON e.save_id = s.id "
                          "WHERE s.key_id = ?1 ORDER BY e.save_id, e.position"},
        {&s.insertSave, "INSERT INTO saves(key_id, key, client, time) VALUES(?1, ?2, ?3, ?4)"},
        {&s.insertSaveEntry, "INSERT INTO save_entries(save_id, position, name, score) VALUES(?1, ?2, ?3, ?4)"},
        {&s.recentSaves, "SELECT id, key, client, time FROM saves ORDER BY id DESC LIMIT ?1"},
        {&s.saveEntries, "SELECT name, score FROM save_entries WHERE save_id = ?1 ORDER BY position"},
        // Saves are appended as time goes: the old ones are the first rows.
        {&s.firstKeptSave, "SELECT id FROM saves WHERE time >= ?1 ORDER BY id LIMIT 1"},
        {&s.purgeSaves, "DELETE FROM saves WHERE id < ?1"},
        {&s.purgeSaveEntries, "DELETE FROM save_entries WHERE save_id < ?1"},
        {&s.freePages, "PRAGMA freelist_count"},
        {&s.giveBackPages, "PRAGMA incremental_vacuum(2048)"},
    };
    for (const auto& [statement, sql] : all) {
        if (!statement->Prepare(db_, sql)) {
            error = std::string("cannot prepare \"") + sql + "\": " + sqlite3_errmsg(db_);
            return false;
        }
    }
    return true;
}

// Counting and filling share one transaction that takes the write lock at once, so two processes
// opening the same new file cannot both fill it.
bool SqliteStorage::FillEmptyBoard() {
    if (!Begin()) {
        return false;
    }
    // Stays -1 when the count cannot be read, which is then treated as a failure and not as an
    // empty board.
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
        // Save id 0 stands for no save: InsertBoardRow leaves save_id NULL.
        ok = InsertBoardRow(net::ListEntry{kDefaultEntryName, score}, 0).has_value();
    }
    if (ok && Commit()) {
        return true;
    }
    Rollback();
    return false;
}

// --- the writer thread -------------------------------------------------------------------

void SqliteStorage::RunBatch(GroupCommit::Batch& batch) {
    // One durable job raises the whole batch to FULL, since all its jobs share a single commit.
    const bool durable = std::ranges::any_of(batch, [](const auto& job) { return job->Durable(); });
    // Remembered so that a failed commit, which also undoes the clean-up, lets the next batch try
    // it again.
    const UnixTime maintainedAt = maintainedAt_;
    // The sync level must be set before Begin, as SQLite does not change it inside a transaction.
    // Refresh comes after Begin, because the write lock then keeps other connections from changing
    // the board until the commit.
    bool open = UseSync(durable) && Begin();
    if (open && !Refresh()) {
        Rollback();
        open = false;
    }
    // Starts as all zeros, so if the transaction never opens, every job finishes as failed.
    std::vector<char> applied(batch.size(), 0);
    for (std::size_t i = 0; open && i < batch.size(); ++i) {
        // A job that fails does not stop the ones after it.
        applied[i] = batch[i]->Apply();
    }
    // Time moves in whole seconds: once a second is as often as anything can expire. A clean-up
    // that fails leaves nothing behind and is tried again with the next batch.
    if (open && keysLoaded_ && latestNow_ > maintainedAt_ && InSavepoint([this] { return Maintain(); })) {
        maintainedAt_ = latestNow_;
    }
    const bool committed = open && Commit();
    if (!committed) {
        Rollback();
        // The memory may hold what was just rolled back.
        stale_ = true;
        // The board is read again by the next Refresh, the keys by the next LoadKeys.
        keysLoaded_ = false;
        keys_.Clear();
        unnamedVersions_.clear();
        maintainedAt_ = maintainedAt;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Success needs both the job and the commit. With results 1, 0, 1 a good commit reports
        // true, false, true; a failed commit reports false to all three.
        batch[i]->Finish(committed && applied[i] != 0);
    }
}

bool SqliteStorage::UseSync(bool durable) {
    const int wanted = durable ? kSynchronousFull : kSynchronousNormal;
    if (synchronous_ == wanted) {
        return true;
    }
    auto& pragma = durable ? statements_->syncFull : statements_->syncNormal;
    const int rc = pragma.Step();
    pragma.Reset();
    // Step is used instead of Run because a returned row is accepted here too, while Run takes
    // only SQLITE_DONE as success.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        // Matches neither level, so the next batch sets it again whichever it wants.
        synchronous_ = -1;
        return false;
    }
    synchronous_ = wanted;
    return true;
}

bool SqliteStorage::Begin() {
    // BEGIN IMMEDIATE takes the write lock now, waiting up to the busy timeout of 5 seconds, so a
    // batch does not find out halfway that it cannot write.
    return statements_->begin.Run();
}

bool SqliteStorage::Commit() {
    return statements_->commit.Run();
}

void SqliteStorage::Rollback() {
    // Zero means a transaction is open. SQLite ends the transaction itself after some errors, and
    // Begin may have failed, so there may be nothing to roll back.
    if (sqlite3_get_autocommit(db_) == 0) {
        statements_->rollback.Run();
    }
}

// Runs `work` so that its failure undoes only its own changes and the rest of the batch can still
// commit.
bool SqliteStorage::InSavepoint(const std::function<bool()>& work) {
    auto& s = *statements_;
    if (!s.savepoint.Run()) {
        return false;
    }
    if (work() && s.release.Run()) {
        return true;
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it still has to be
    // released.
    s.rollbackTo.Run();
    s.release.Run();
    return false;
}

bool SqliteStorage::Refresh() {
    // data_version changes when another connection commits, not for this connection's own commits,
    // so an equal value means the board in memory still matches the file.
    std::int64_t dataVersion = -1;
    {
        StatementUse pragma(statements_->dataVersion);
        if (pragma->Step() == SQLITE_ROW) {
            dataVersion = pragma->Int(0);
        }
    }
    if (dataVersion < 0) {
        return false;
    }
    if (stale_ || dataVersion != dataVersion_) {
        // A failed load keeps the flag set, so the next batch loads again even if the data version
        // is unchanged.
        stale_ = !LoadCurrent();
        if (stale_) {
            return false;
        }
    }
    dataVersion_ = dataVersion;
    return true;
}

// The members change only after everything has been read and any new version stored, so a failure
// leaves the previous board and version in place.
bool SqliteStorage::LoadCurrent() {
    auto rows = ReadBoard();
    if (!rows) {
        return false;
    }
    auto entries = EntriesOf(*rows);
    std::optional<std::int64_t> latestId;
    std::optional<std::vector<net::ListEntry>> latest;
    {
        StatementUse select(statements_->latestVersion);
        if (select->Step() == SQLITE_ROW) {
            latestId = select->Int(0);
            latest = DecodeEntryBlob(select->Bytes(1));
        }
    }
    // The newest version is the board unless the board changed without one (a new file, or a
    // moderation command): then the board becomes a new version.
    auto version = latest && SameEntries(*latest, entries)
                       ? std::make_shared<const BoardVersion>(BoardVersion{*latestId, std::move(entries)})
                       : InsertVersion(*rows);
    if (!version) {
        return false;
    }
    // Moved only now, because InsertVersion above may still have needed the rows.
    rows_ = std::move(*rows);
    Retire(version_);
    version_ = std::move(version);
    return true;
}

bool SqliteStorage::LoadKeys() {
    if (keysLoaded_) {
        return true;
    }
    // An earlier load may have stopped partway, and its keys must not be added twice.
    keys_.Clear();
    StatementUse select(statements_->loadKeys);
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        keys_.Add(static_cast<std::int32_t>(select->Int(1)), LiveKey{select->Int(0), select->Int(2), select->Int(3)});
    }
    // An error partway leaves this false, so the next call starts over instead of working with
    // part of the keys, which could let a number in use be issued again.
    keysLoaded_ = rc == SQLITE_DONE;
    if (keysLoaded_) {
        keys_.KeepNewest(limits_.maxLiveKeys);
        FindUnnamedVersions();
    }
    return keysLoaded_;
}

std::optional<BoardRows> SqliteStorage::ReadBoard() {
    StatementUse select(statements_->selectBoard);
    BoardRows board;
    board.reserve(kBoardSize);
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        board.push_back(
            BoardEntry{select->Int(0), net::ListEntry{select->Bytes(1), static_cast<std::int32_t>(select->Int(2))}});
    }
    // An error must not pass for a shorter board, so it gives nullopt; an empty table gives an
    // empty list.
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return board;
}

std::shared_ptr<const BoardVersion> SqliteStorage::InsertVersion(const BoardRows& rows) {
    auto entries = EntriesOf(rows);
    StatementUse insert(statements_->insertVersion);
    if (!insert->BindBlob(1, EncodeEntryBlob(entries)) || insert->Step() != SQLITE_DONE) {
        return nullptr;
    }
    // The row id is that of the connection's latest insert, so no other insert may come between.
    return std::make_shared<const BoardVersion>(BoardVersion{sqlite3_last_insert_rowid(db_), std::move(entries)});
}

// The current version is answered from memory and others are read from the file. Null covers both
// an id that is not stored and a list that cannot be decoded.
std::shared_ptr<const BoardVersion> SqliteStorage::VersionById(std::int64_t id) {
    if (version_ && version_->id == id) {
        return version_;
    }
    StatementUse select(statements_->selectVersion);
    if (!select->Bind(1, id) || select->Step() != SQLITE_ROW) {
        return nullptr;
    }
    auto entries = DecodeEntryBlob(select->Bytes(0));
    if (!entries) {
        return nullptr;
    }
    return std::make_shared<const BoardVersion>(BoardVersion{id, std::move(*entries)});
}

std::optional<std::int64_t> SqliteStorage::InsertBoardRow(const net::ListEntry& entry, std::int64_t saveId) {
    StatementUse insert(statements_->insertBoard);
    // With save id 0 the third parameter stays unbound, and StatementUse has cleared earlier
    // values, so NULL is stored.
    const bool bound =
        insert->BindBlob(1, entry.name) && insert->Bind(2, entry.score) && (saveId == 0 || insert->Bind(3, saveId));
    if (!bound || insert->Step() != SQLITE_DONE) {
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool SqliteStorage::DeleteBoardRow(std::int64_t id) {
    auto& remove = statements_->deleteBoard;
    remove.Reset();
    // True only if exactly one row went, so an id that is no longer on the board counts as a
    // failure.
    return remove.Bind(1, id) && remove.Run() && sqlite3_changes(db_) == 1;
}

// --- downloads ---------------------------------------------------------------------------

void SqliteStorage::IssueListAsync(std::string client, UnixTime now, std::int64_t ttlSeconds, KeySource keys,
                                   IssueDone done) {
    // The job runs later on the writer thread, so it takes its own client string and key source.
    auto work = [this, client = std::move(client), now, ttlSeconds, keys = std::move(keys)] {
        return Issue(client, now, ttlSeconds, keys);
    };
    writer_.Submit(MakeJob<std::optional<IssuedList>>(false, std::move(work), std::move(done)));
}

std::optional<IssuedList> SqliteStorage::Issue(const std::string& client, UnixTime now, std::int64_t ttlSeconds,
                                               const KeySource& keys) {
    if (!LoadKeys()) {
        return std::nullopt;
    }
    NoteTime(now, ttlSeconds);
    // With now 1000 and a ttl of 600 the cut-off is 400. This comes before the draw so that
    // numbers of expired keys are free again.
    keys_.ForgetIssuedBefore(now - ttlSeconds);
    std::optional<std::int32_t> key;
    for (int attempt = 0; attempt < kKeyAttempts && !key; ++attempt) {
        key = keys();
        // A source that gives no number ends the request at once; only a number in use leads to
        // another draw.
        if (!key) {
            return std::nullopt;
        }
        if (keys_.Find(*key) != nullptr) {
            key.reset(); // a live key has this number
        }
    }
    if (!key) {
        return std::nullopt;
    }
    // The row goes into the file before the key goes into memory, so a failed insert leaves no
    // live key without a row.
    StatementUse insert(statements_->insertKey);
    if (!insert->Bind(1, *key) || !insert->Bind(2, now) || !insert->BindText(3, client) ||
        !insert->Bind(4, version_->id) || insert->Step() != SQLITE_DONE) {
        return std::nullopt;
    }
    keys_.Add(*key, LiveKey{sqlite3_last_insert_rowid(db_), now, version_->id});
    // Adding may have gone over the limit, so it is applied again after each issue.
    keys_.KeepNewest(limits_.maxLiveKeys);
    // The result shares the current version, whose contents are const, so it keeps the list this
    // key was issued with even after the board moves on.
    return IssuedList{*key, version_};
}

} // namespace service
