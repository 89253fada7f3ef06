#pragma once

#include "service/board/BoardModeration.h"
#include "service/board/BoardRules.h"
#include "service/board/KeyGenerator.h"
#include "service/board/SaveBursts.h"
#include "service/board/VersionCache.h"
#include "service/storage/Store.h"
#include "service/storage/StoreRunner.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace service {

struct IssuedList {
    std::int32_t key = 0;
    std::shared_ptr<const BoardVersion> board; // exactly the list handed out with the key
};

// Refused: the key's saves a minute are spent.
enum class SaveStatus { Saved, UnknownKey, Refused, Failed };

struct SaveOutcome {
    SaveStatus status = SaveStatus::Failed;
    std::vector<net::ListEntry> added;
};

using IssueDone = std::function<void(std::optional<IssuedList>)>;
using SaveDone = std::function<void(SaveOutcome)>;
using BoardDone = std::function<void(std::optional<BoardRows>)>;
using TrackedBoardDone = std::function<void(std::optional<std::vector<TrackedRow>>)>;

// What came of an import: loaded, or refused with the reason (the database was not empty).
struct ImportOutcome {
    bool imported = false;
    std::string refusal;
};

// The rules of the online board, whatever database keeps it: keys unique among live keys and
// live for their lifetime, the merge of each save under its key, the per-key save limit, the
// refill after a removal, the default board of a new database, and pruning. Each operation is
// a job for the store's connections, run in batches (see StoreRunner) and answered only after
// its transaction committed: what it changed is durable when `done` runs (on a storage thread)
// or the blocking form returns. `done` must not wait for the storage. Safe to call from several
// threads.
class Highscores {
public:
    // Starts the store's connections and fills a new database's board with the default rows.
    // Nothing on failure, with the reason in `error`. `observer` (none: nothing is told) hears
    // of every commit and pruning, and outlives the board.
    static std::unique_ptr<Highscores> Start(std::unique_ptr<Store> store, const BoardRules& rules, std::string& error,
                                             StoreObserver* observer = nullptr);
    ~Highscores(); // answers everything still queued first

    // The board, best first: kBoardSize rows.
    void BoardAsync(BoardDone done);

    // The board, best first, each row as stored: its arrival time, its save.
    void TrackedBoardAsync(TrackedBoardDone done);

    // Hands out the board of now under a fresh key unique among live keys, drawn from `keys`.
    // Where the store keeps the live keys in memory, `done` runs at once on the calling thread,
    // before the key's row is written.
    void IssueListAsync(std::string client, UnixTime now, KeySource keys, IssueDone done);

    // Merges an upload under `key` (see MergeUpload) and records the save. A key issued more
    // than the key lifetime before `now` counts as unknown; a live key's saves beyond its
    // allowance are refused.
    void ApplySaveAsync(std::int32_t key, std::vector<net::ListEntry> upload, std::string client, UnixTime now,
                        SaveDone done);

    // Moderation (see ModerationRequest), recorded in the audit log; nothing when the database
    // failed. Rows leaving the board are replaced by the best rows below it, or by default rows.
    std::optional<ModerationOutcome> Moderate(const ModerationRequest& request);

    // Makes `rows` (best first, at most kBoardSize, each with its arrival time, refilled below
    // with default rows) the board of a database that holds nothing of its own yet: no save,
    // no moderation, only the default rows it started with. They become shown rows of no save.
    // Nothing when the database failed.
    std::optional<ImportOutcome> Import(std::vector<TrackedRow> rows, UnixTime now);

    // Deletes the entry at `rank` (1 = top) for good, as Moderate does; the entry. Nothing when
    // there is no such rank or on failure.
    std::optional<net::ListEntry> RemoveRank(std::size_t rank, UnixTime now);

    // What moderation reads: the last `count` accepted saves, newest first; reviews of flagged
    // saves, oldest first; stored rows by filter; the audit log, newest first.
    std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count);
    std::optional<std::vector<ReviewRecord>> Reviews(bool openOnly, std::size_t count);
    std::optional<std::vector<TrackedRow>> Rows(const RowFilter& filter);
    std::optional<std::vector<AuditEntry>> AuditLog(std::size_t count);

    // Whether the database answers a trivial query, on a connection that only reads.
    void PingAsync(std::function<void(bool)> done);

    // Blocking forms of the asynchronous calls, for tools and tests.
    std::optional<BoardRows> Board();
    std::optional<std::vector<TrackedRow>> TrackedBoard();
    std::optional<IssuedList> IssueList(const std::string& client, UnixTime now, const KeySource& keys);
    SaveOutcome ApplySave(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client,
                          UnixTime now);

private:
    class Batch;

    Highscores(std::unique_ptr<Store> store, const BoardRules& rules, StoreObserver* observer);
    // Runs `read` in a transaction of its own that changes nothing; false when it failed.
    bool Inspect(std::function<bool(StoreTransaction&)> read);
    template <typename Result> std::optional<Result> Read(std::function<std::optional<Result>(StoreTransaction&)> read);
    // Hands out a key from the store's memory and answers `done`; false (`done` not run) when
    // the store cannot now.
    bool IssueAtOnce(const std::string& client, UnixTime now, const KeySource& keys, IssueDone& done);
    // Prunes once a second of the times the calls carry, before the call that brought it.
    void PruneBy(UnixTime now);

    const BoardRules rules_;
    StoreObserver* observer_;
    std::unique_ptr<Store> store_;
    VersionCache versions_;
    SaveBursts bursts_; // only the board's thread counts
    StoreRunner runner_;
    std::atomic<UnixTime> prunedAt_{std::numeric_limits<UnixTime>::min()};
};

} // namespace service
