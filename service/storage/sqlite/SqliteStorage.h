#pragma once

#include "service/storage/GroupCommit.h"
#include "service/storage/Storage.h"
#include "service/storage/sqlite/LiveKeys.h"
#include "service/storage/sqlite/WalCheckpointer.h"

#include <limits>
#include <memory>
#include <string>

struct sqlite3;

namespace service {

// What the storage keeps, and for how long.
struct StorageLimits {
    // Keys known at once: beyond it the oldest are forgotten. Each costs memory (see LiveKeys).
    std::size_t maxLiveKeys = 1'000'000;
    // How long the record of a save is kept. At least the key lifetime, so a key never loses
    // what was merged under it.
    std::int64_t saveRetentionSeconds = 90 * 24 * 60 * 60;
};

// The board, its versions, keys and saves in one SQLite file, in WAL mode so the moderation
// commands can work on it while the service runs.
//
// All work runs on one writer thread in batches (GroupCommit): a batch is one transaction and
// one commit, answered only after that commit. A batch holding a save or a moderation change
// commits with synchronous=FULL, so an answered save survives even a power cut. A batch of
// downloads only commits with synchronous=NORMAL: in WAL mode that is durable against the
// process dying, not against a power cut, which for a key only means an upload is refused.
//
// The current board and its version are kept in memory; changes other connections commit (the
// moderation commands) are picked up at the start of each batch. So are the live keys, read
// once: only this storage hands out keys, so one service per database file.
//
// Nothing grows without bound: at most once a second (of the times the calls carry) the rows
// of forgotten keys, the board versions no live key names, and the saves older than the
// retention are deleted, and the pages that frees are given back to the file system.
class SqliteStorage final : public Storage {
public:
    // Opens or creates the file and its tables (upgrading an older layout, see PrepareSchema);
    // a new board is filled with the default rows. Nothing on failure, with the reason in `error`.
    static std::unique_ptr<SqliteStorage> Open(const std::string& path, std::string& error,
                                               const StorageLimits& limits = {});

    ~SqliteStorage() override; // answers everything still queued first

    void BoardAsync(BoardDone done) override;
    void IssueListAsync(std::string client, UnixTime now, std::int64_t ttlSeconds, KeySource keys,
                        IssueDone done) override;
    void ApplySaveAsync(std::int32_t key, std::vector<net::ListEntry> upload, std::string client, UnixTime now,
                        std::int64_t ttlSeconds, KnownKeyGate admit, SaveDone done) override;
    std::optional<net::ListEntry> RemoveRank(std::size_t rank) override;
    std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) override;

private:
    struct Statements;

    SqliteStorage(sqlite3* db, const std::string& path, const StorageLimits& limits);
    bool Prepare(std::string& error);
    bool FillEmptyBoard();

    // Everything below runs on the writer thread only.
    void RunBatch(GroupCommit::Batch& batch);
    bool UseSync(bool durable);
    bool Begin();
    bool Commit();
    void Rollback();
    bool InSavepoint(const std::function<bool()>& work);
    bool Refresh();
    bool LoadCurrent();
    bool LoadKeys();

    std::optional<IssuedList> Issue(const std::string& client, UnixTime now, std::int64_t ttlSeconds,
                                    const KeySource& keys);
    SaveOutcome Save(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client, UnixTime now,
                     std::int64_t ttlSeconds, const KnownKeyGate& admit);
    void NoteTime(UnixTime now, std::int64_t ttlSeconds);
    void Retire(const std::shared_ptr<const BoardVersion>& version);
    void FindUnnamedVersions();
    bool Maintain();
    bool DeleteForgottenKeys();
    bool DeleteUnnamedVersions();
    bool DeleteOldSaves(UnixTime cutoff);
    bool GiveBackFreePages();
    std::optional<net::ListEntry> Remove(std::size_t rank);
    std::optional<std::vector<SaveRecord>> ReadRecentSaves(std::size_t count);

    std::optional<BoardRows> ReadBoard();
    std::shared_ptr<const BoardVersion> VersionById(std::int64_t id);
    std::shared_ptr<const BoardVersion> InsertVersion(const BoardRows& rows);
    std::optional<std::vector<net::ListEntry>> MergedUnder(std::int64_t keyId);
    std::optional<std::int64_t> InsertBoardRow(const net::ListEntry& entry, std::int64_t saveId);
    bool DeleteBoardRow(std::int64_t id);
    std::optional<std::int64_t> RecordSave(std::int64_t keyId, std::int32_t key, const std::string& client,
                                           UnixTime now, std::span<const net::ListEntry> added);
    std::optional<BoardRows> ReplaceBoard(const BoardRows& before, const BoardRows& after, std::int64_t saveId);

    sqlite3* db_ = nullptr;
    const StorageLimits limits_;
    std::unique_ptr<Statements> statements_;
    BoardRows rows_;                              // the board as committed, best first
    std::shared_ptr<const BoardVersion> version_; // its version
    bool stale_ = true;                           // rows_ and version_ must be read again
    LiveKeys keys_;
    bool keysLoaded_ = false;
    std::vector<std::int64_t> unnamedVersions_; // to delete unless named again or current
    std::int64_t dataVersion_ = -1;             // changes when another connection commits
    // The latest time and key lifetime the calls brought, and the time of the last clean-up.
    UnixTime latestNow_ = std::numeric_limits<UnixTime>::min();
    std::int64_t latestTtl_ = 0;
    UnixTime maintainedAt_ = std::numeric_limits<UnixTime>::min();
    int synchronous_ = -1;
    WalCheckpointer checkpointer_;
    GroupCommit writer_;
};

// Name and scores of the rows a new board starts with, and of the row that refills the board
// after a removal.
inline constexpr const char* kDefaultEntryName = "ABC";

} // namespace service
