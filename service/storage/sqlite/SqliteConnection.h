#pragma once

#include "service/storage/Store.h"
#include "service/storage/sqlite/KeyBook.h"
#include "service/storage/sqlite/KeyLoader.h"
#include "service/storage/sqlite/LiveKeys.h"
#include "service/storage/sqlite/WalCheckpointer.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace service {

// The board (with the rows kept below it, held and hidden), its versions, keys, saves, reviews
// and the audit log in one SQLite file, in WAL mode so the moderation commands can work on it
// while the service runs. The service works on one such connection
// from one thread (see SqliteStore).
//
// A transaction holding a save or a moderation change commits with synchronous=FULL, so an
// answered save survives even a power cut. A transaction of downloads only commits with
// synchronous=NORMAL, and keys handed out from memory reach the file with the next transaction
// of any kind: a key lost to a crash only means an upload is refused, and the launcher then
// takes a fresh key.
//
// The current board and its version are kept in memory; changes other connections commit (the
// moderation commands) are picked up at the start of each transaction. So are the live keys
// (see KeyBook), read once, indexed by number: only this connection hands out keys, so one
// service per database file.
class SqliteConnection final : public StoreConnection {
public:
    // The shown rows that make the board (kBoardSize of the board's rules).
    static constexpr std::size_t kBoardRows = 100;

    // Opens or creates the file and its tables (upgrading an older layout, see PrepareSchema).
    // Nothing on failure, with the reason in `error`.
    // Keys are handed out from memory for `trustedFor` after a transaction looked at the file.
    static std::unique_ptr<SqliteConnection>
    Open(const std::string& path, std::string& error,
         std::chrono::steady_clock::duration trustedFor = KeyBook::kTrustedFor);
    ~SqliteConnection() override;

    bool Begin(bool durable) override;
    bool Commit() override;
    void Rollback() override;
    bool Clashed() const override { return false; } // other writers are waited for (busy time-out)

    std::optional<StoredBoard> Board(bool hold) override;
    std::optional<std::vector<net::ListEntry>> VersionEntries(std::int64_t version) override;
    std::optional<std::vector<ClaimedKey>> ClaimKeys(std::span<const KeyClaim> claims) override;
    std::optional<std::vector<std::optional<LiveKeyRecord>>> FindKeys(std::span<const KeyLookup> lookups) override;
    std::optional<std::vector<std::int64_t>> RecordSaves(std::span<const NewSave> saves) override;
    std::optional<StoredBoard> ChangeBoard(const StoredBoard& before, const BoardChange& change, UnixTime now) override;
    std::optional<BoardRows> ShownRows(std::size_t count) override;
    std::optional<std::vector<TrackedRow>> Rows(const RowFilter& filter) override;
    std::optional<std::vector<std::size_t>> HeldRowCounts(std::span<const std::string> clients) override;
    std::optional<std::vector<ReviewRecord>> Reviews(bool openOnly, std::size_t count) override;
    bool DecideReviews(std::span<const std::int64_t> saveIds, ReviewDecision decision, UnixTime now) override;
    std::optional<std::int64_t> RecordAction(const AuditEntry& entry) override;
    std::optional<std::vector<AuditEntry>> AuditLog(std::size_t count) override;
    std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) override;
    std::optional<PruneCount> Prune(const PruneLimits& limits) override;
    bool Ping() override;

    // The live keys, shared with whoever hands out keys from memory.
    std::shared_ptr<KeyBook> Keys() const { return book_; }

    // For tests: the connection's synchronous setting as SQLite reports it (1 NORMAL, 2 FULL).
    int SynchronousSetting();

private:
    struct Statements;

    SqliteConnection(sqlite3* db, const std::string& path, std::chrono::steady_clock::duration trustedFor);
    bool Prepare(std::string& error);
    bool UseSync(bool durable);
    bool Refresh();
    bool LoadCurrent();
    bool LoadKeys();
    bool WriteKeys(std::span<const UnwrittenKey> keys);
    // On closing: the keys handed out and not written yet.
    void WriteLastKeys();

    std::optional<BoardRows> ReadBoard();
    std::optional<BoardRows> ReadShown(std::size_t count);
    std::optional<std::int64_t> InsertVersion(const BoardRows& rows);
    std::optional<std::int64_t> InsertBoardRow(const NewBoardRow& row);
    bool SetRowState(std::int64_t id, RowState state);
    bool DeleteBoardRow(std::int64_t id);
    std::optional<std::int64_t> RecordSave(const NewSave& save);
    bool RecordReview(std::int64_t saveId, const NewSave& save);
    std::optional<std::vector<AuditRow>> ReadAuditRows(std::int64_t action);

    void Retire(std::int64_t version);
    void FindUnnamedVersions();
    bool DeleteForgottenKeys(std::int64_t firstLiveId);
    bool DeleteUnnamedVersions();
    bool DeleteOldSaves(UnixTime cutoff);
    bool DeleteShownBeyond(std::size_t kept);
    bool GiveBackFreePages();

    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
    BoardRows rows_;                            // the board as committed, best first
    std::int64_t version_ = 0;                  // its version; 0 while the board is empty
    bool stale_ = true;                         // rows_ and version_ must be read again
    std::shared_ptr<KeyBook> book_;             // the live keys
    KeyLoader loader_;                          // the keys as the file held them when it was opened
    std::vector<std::int64_t> unnamedVersions_; // to delete unless named again or current
    std::int64_t dataVersion_ = -1;             // changes when another connection commits
    int synchronous_ = -1;
    WalCheckpointer checkpointer_;
};

} // namespace service
