#include "service/storage/sqlite/SqliteConnection.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/sqlite/SqliteConnectionStatements.h"
#include "service/storage/sqlite/SqliteSchema.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace service {
namespace {

constexpr int kSynchronousNormal = 1;
constexpr int kSynchronousFull = 2;

bool SameEntries(std::span<const net::ListEntry> a, std::span<const net::ListEntry> b) {
    return std::ranges::equal(
        a, b, [](const net::ListEntry& x, const net::ListEntry& y) { return x.name == y.name && x.score == y.score; });
}

} // namespace

SqliteConnection::SqliteConnection(sqlite3* db, const std::string& path, std::chrono::steady_clock::duration trustedFor)
    : db_(db), statements_(std::make_unique<Statements>()), book_(std::make_shared<KeyBook>(trustedFor)),
      checkpointer_(path) {}

SqliteConnection::~SqliteConnection() {
    WriteLastKeys();
    checkpointer_.Stop(); // its connection closes first: the last one to close cleans up the log
    statements_.reset();  // statements first: the connection closes only without them
    sqlite3_close(db_);
}

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path, std::string& error,
                                                         std::chrono::steady_clock::duration trustedFor) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db, path, trustedFor));
    sqlite3_busy_timeout(db, 5000); // the moderation commands may hold the write lock briefly
    // The tables first, in the journal mode the file has, so a file this service cannot read is
    // left as it was; auto_vacuum before them, as it only takes on a file without tables.
    if (sqlite3_exec(db, "PRAGMA auto_vacuum=INCREMENTAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        !PrepareSchema(db, error)) {
        error = error.empty() ? sqlite3_errmsg(db) : error;
        return nullptr;
    }
    // A 4 MB page cache holds what a batch touches (the board, the newest key and save rows);
    // a larger one only filled with key rows as they were appended, 16 MB of them, without
    // making saves faster.
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                        "PRAGMA cache_size=-4096; PRAGMA journal_size_limit=67108864;";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    connection->synchronous_ = kSynchronousFull;
    connection->checkpointer_.Attach(db);
    if (!connection->Prepare(error)) {
        return nullptr;
    }
    connection->loader_.Start(path);
    return connection;
}

bool SqliteConnection::Prepare(std::string& error) {
    auto& s = *statements_;
    const std::pair<SqliteStatement*, const char*> all[] = {
        {&s.begin, "BEGIN IMMEDIATE"},
        {&s.commit, "COMMIT"},
        {&s.rollback, "ROLLBACK"},
        {&s.dataVersion, "PRAGMA data_version"},
        {&s.selectShown, "SELECT id, name, score FROM board WHERE state = 0 ORDER BY score DESC, id ASC LIMIT ?1"},
        {&s.insertBoard, "INSERT INTO board(name, score, state, save_id, key, client, added_at) "
                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
        {&s.updateRowState, "UPDATE board SET state = ?2 WHERE id = ?1"},
        {&s.deleteBoard, "DELETE FROM board WHERE id = ?1"},
        // A condition left NULL picks every row.
        {&s.selectRows, "SELECT id, name, score, state, save_id, key, client, added_at FROM board "
                        "WHERE (?1 IS NULL OR state = ?1) AND (?2 IS NULL OR id = ?2) AND (?3 IS NULL OR save_id = ?3) "
                        "AND (?4 IS NULL OR key = ?4) AND (?5 IS NULL OR client = ?5) "
                        "AND (?6 IS NULL OR added_at >= ?6) AND (?7 IS NULL OR added_at < ?7) "
                        "AND (?8 IS NULL OR id IN (SELECT row_id FROM audit_rows WHERE action_id = ?8)) ORDER BY id"},
        {&s.countHeld, "SELECT COUNT(*) FROM board WHERE state = 1 AND client = ?1"},
        {&s.trimShown, "DELETE FROM board WHERE id IN "
                       "(SELECT id FROM board WHERE state = 0 ORDER BY score DESC, id ASC LIMIT -1 OFFSET ?1)"},
        {&s.insertReview, "INSERT INTO reviews(save_id, time, client, key, rules, held, added, missing) "
                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
        {&s.selectReviews, "SELECT save_id, time, client, key, rules, held, added, missing, decision, decided_at "
                           "FROM reviews WHERE (?1 = 0 OR decision = 0) ORDER BY save_id LIMIT ?2"},
        {&s.decideReview, "UPDATE reviews SET decision = ?2, decided_at = ?3 WHERE save_id = ?1 AND decision = 0"},
        {&s.insertAction, "INSERT INTO audit_log(time, action, operator, target, reason) VALUES(?1, ?2, ?3, ?4, ?5)"},
        {&s.insertAuditRow, "INSERT INTO audit_rows(action_id, row_id, name, score, was, now) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"},
        {&s.selectActions,
         "SELECT id, time, action, operator, target, reason FROM audit_log ORDER BY id DESC LIMIT ?1"},
        // An action's rows in the order they were written.
        {&s.selectAuditRows,
         "SELECT row_id, name, score, was, now FROM audit_rows WHERE action_id = ?1 ORDER BY rowid"},
        {&s.latestVersion, "SELECT id, list FROM board_versions ORDER BY id DESC LIMIT 1"},
        {&s.selectVersion, "SELECT list FROM board_versions WHERE id = ?1"},
        {&s.insertVersion, "INSERT INTO board_versions(list) VALUES(?1)"},
        {&s.deleteVersion, "DELETE FROM board_versions WHERE id = ?1"},
        {&s.allVersions, "SELECT id FROM board_versions"},
        {&s.purgeKeys, "DELETE FROM issued_keys WHERE id < ?1"},
        // Ids are handed out in memory with the keys; the sequence remembers the largest given.
        {&s.insertKey, "INSERT INTO issued_keys(id, key, issued_at, client, version) VALUES(?1, ?2, ?3, ?4, ?5)"},
        {&s.nextKeyId, "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'issued_keys'), 0), "
                       "ifnull((SELECT max(id) FROM issued_keys), 0)) + 1"},
        {&s.selectKeySaves, "SELECT save_due, last_upload FROM issued_keys WHERE id = ?1"},
        {&s.updateKeySaves, "UPDATE issued_keys SET save_due = ?2, last_upload = ?3 WHERE id = ?1"},
        {&s.insertSave, "INSERT INTO saves(key_id, key, client, time, added) VALUES(?1, ?2, ?3, ?4, ?5)"},
        {&s.recentSaves, "SELECT id, key, client, time, added FROM saves ORDER BY id DESC LIMIT ?1"},
        // Saves are appended as time goes: the old ones are the first rows.
        {&s.firstKeptSave, "SELECT id FROM saves WHERE time >= ?1 ORDER BY id LIMIT 1"},
        {&s.purgeSaves, "DELETE FROM saves WHERE id < ?1"},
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

// --- transactions ------------------------------------------------------------------------

bool SqliteConnection::Begin(bool durable) {
    if (!UseSync(durable) || !statements_->begin.Run()) {
        return false;
    }
    // The keys handed out since the last transaction first: a save of this one may be under one.
    return Refresh() && WriteKeys(book_->TakeUnwritten());
}

bool SqliteConnection::Commit() {
    if (!statements_->commit.Run()) {
        return false;
    }
    // The transaction held the file's write lock since it began: nobody else changed the board
    // meanwhile, so what it leaves is the board of now.
    book_->Committed(version_, book_->Now());
    return true;
}

void SqliteConnection::Rollback() {
    if (sqlite3_get_autocommit(db_) == 0) {
        statements_->rollback.Run();
    }
    // The memory may hold what was just rolled back.
    stale_ = true;
    book_->Unload();
    unnamedVersions_.clear();
}

bool SqliteConnection::UseSync(bool durable) {
    const int wanted = durable ? kSynchronousFull : kSynchronousNormal;
    if (synchronous_ == wanted) {
        return true;
    }
    // Run afresh each time: SQLite applies this pragma when it compiles it, so a prepared one
    // would set it once, at its preparing, and do nothing when stepped.
    if (sqlite3_exec(db_, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        synchronous_ = -1;
        return false;
    }
    synchronous_ = wanted;
    return true;
}

bool SqliteConnection::Refresh() {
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
        stale_ = !LoadCurrent();
        if (stale_) {
            return false;
        }
    }
    dataVersion_ = dataVersion;
    return true;
}

bool SqliteConnection::LoadCurrent() {
    auto rows = ReadBoard();
    if (!rows) {
        return false;
    }
    std::int64_t version = 0;
    if (!rows->empty()) {
        std::optional<std::int64_t> latestId;
        std::optional<std::vector<net::ListEntry>> latest;
        {
            StatementUse select(statements_->latestVersion);
            if (select->Step() == SQLITE_ROW) {
                latestId = select->Int(0);
                latest = DecodeEntryBlob(select->Bytes(1));
            }
        }
        // The newest version is the board unless the board changed without one (a file of an
        // older layout, or one changed by hand): then the board becomes a new version.
        const auto made = latest && SameEntries(*latest, EntriesOf(*rows)) ? latestId : InsertVersion(*rows);
        if (!made) {
            return false;
        }
        version = *made;
    }
    rows_ = std::move(*rows);
    Retire(version_);
    version_ = version;
    return true;
}

bool SqliteConnection::LoadKeys() {
    if (book_->Loaded()) {
        return true;
    }
    // Read since the file was opened on the loader's thread; read here again after a rollback
    // that may have undone keys, inside this transaction.
    LiveKeys keys;
    if (!loader_.Take(keys) && !ReadLiveKeys(db_, keys)) {
        return false;
    }
    std::int64_t nextId = 0;
    {
        StatementUse select(statements_->nextKeyId);
        if (select->Step() != SQLITE_ROW) {
            return false;
        }
        nextId = select->Int(0);
    }
    book_->Load(std::move(keys), nextId);
    FindUnnamedVersions();
    return true;
}

bool SqliteConnection::WriteKeys(std::span<const UnwrittenKey> keys) {
    for (const auto& key : keys) {
        StatementUse insert(statements_->insertKey);
        if (!insert->Bind(1, key.id) || !insert->Bind(2, key.key) || !insert->Bind(3, key.issuedAt) ||
            !insert->BindText(4, key.client) || !insert->Bind(5, key.version) || insert->Step() != SQLITE_DONE) {
            return false;
        }
    }
    return true;
}

void SqliteConnection::WriteLastKeys() {
    const auto last = book_->Close();
    if (last.empty()) {
        return;
    }
    // A clean stop keeps every key handed out; the process ends next, so the operating system
    // has them without waiting for the disk.
    if (!UseSync(false) || !statements_->begin.Run()) {
        return;
    }
    if (!WriteKeys(last) || !statements_->commit.Run()) {
        statements_->rollback.Run();
    }
}

std::optional<BoardRows> SqliteConnection::ReadBoard() {
    return ReadShown(kBoardRows);
}

std::optional<BoardRows> SqliteConnection::ReadShown(std::size_t count) {
    StatementUse select(statements_->selectShown);
    if (!select->Bind(
            1, static_cast<std::int64_t>(std::min<std::size_t>(count, std::numeric_limits<std::int64_t>::max())))) {
        return std::nullopt;
    }
    BoardRows board;
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        board.push_back(
            BoardEntry{select->Int(0), net::ListEntry{select->Bytes(1), static_cast<std::int32_t>(select->Int(2))}});
    }
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return board;
}

std::optional<std::int64_t> SqliteConnection::InsertVersion(const BoardRows& rows) {
    StatementUse insert(statements_->insertVersion);
    if (!insert->BindBlob(1, EncodeEntryBlob(EntriesOf(rows))) || insert->Step() != SQLITE_DONE) {
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

// --- keys --------------------------------------------------------------------------------

int SqliteConnection::SynchronousSetting() {
    sqlite3_stmt* pragma = nullptr;
    int setting = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA synchronous", -1, &pragma, nullptr) == SQLITE_OK &&
        sqlite3_step(pragma) == SQLITE_ROW) {
        setting = sqlite3_column_int(pragma, 0);
    }
    sqlite3_finalize(pragma);
    return setting;
}

std::optional<std::vector<ClaimedKey>> SqliteConnection::ClaimKeys(std::span<const KeyClaim> claims) {
    if (!LoadKeys() || version_ == 0) {
        return std::nullopt;
    }
    std::vector<ClaimedKey> claimed;
    for (const auto& claim : claims) {
        const auto id = book_->ClaimWithin(claim, version_);
        claimed.push_back(id ? ClaimedKey{false, *id, version_} : ClaimedKey{true, 0, 0});
    }
    // Written with those handed out from memory since this transaction began.
    if (!WriteKeys(book_->TakeUnwritten())) {
        return std::nullopt;
    }
    return claimed;
}

std::optional<std::vector<std::optional<LiveKeyRecord>>>
SqliteConnection::FindKeys(std::span<const KeyLookup> lookups) {
    if (!LoadKeys()) {
        return std::nullopt;
    }
    std::vector<std::optional<LiveKeyRecord>> found;
    for (const auto& lookup : lookups) {
        const auto live = book_->Find(lookup.key);
        if (!live || live->issuedAt < lookup.liveSince) {
            found.emplace_back();
            continue;
        }
        StatementUse select(statements_->selectKeySaves);
        if (!select->Bind(1, live->id) || select->Step() != SQLITE_ROW) {
            return std::nullopt;
        }
        // One row and at most one upload's blob, however many saves the key made.
        auto lastUpload = DecodeEntryBlob(select->Bytes(1)); // NULL: no save yet, an empty list
        if (!lastUpload) {
            return std::nullopt;
        }
        found.push_back(LiveKeyRecord{live->id, live->version, select->Int(0), std::move(*lastUpload)});
    }
    return found;
}

} // namespace service
