#pragma once

#include "service/storage/StoreRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace service {

// A key number drawn for a download, and who asked when.
struct KeyClaim {
    std::int32_t key = 0;
    UnixTime issuedAt = 0;
    UnixTime liveSince = 0; // a key issued before this has expired: its number is free again
    std::string client;
};

// What came of a claim: the number is held by a live key, or the key is stored under row `id`
// and names the board of now, `version`.
struct ClaimedKey {
    bool taken = false;
    std::int64_t id = 0;
    std::int64_t version = 0;
};

// A save's key: its number, and when a key must have been issued to still be live.
struct KeyLookup {
    std::int32_t key = 0;
    UnixTime liveSince = 0;
};

// A live key as stored: its row, the board version it was handed out with, its save allowance
// (see SaveAllowance) and its last accepted upload (empty before its first save).
struct LiveKeyRecord {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::int64_t saveDue = 0;
    std::vector<net::ListEntry> lastUpload;
};

// A save to record: what it added under its key, and the key's allowance and last accepted
// upload after it.
struct NewSave {
    std::int64_t keyId = 0;
    std::int32_t key = 0;
    std::int64_t saveDue = 0;
    std::string client;
    UnixTime time = 0;
    std::vector<net::ListEntry> added;
    std::vector<net::ListEntry> upload;
    // The plausibility rules it tripped (0: none, and no review is recorded) and its evidence:
    // whether its new rows are held, and the rows it should have kept but did not.
    std::uint32_t rules = 0;
    bool held = false;
    std::vector<net::ListEntry> missing;
};

// A row to store: what a save added (on the board, below it, or held), or a refill row.
struct NewBoardRow {
    net::ListEntry entry;
    RowState state = RowState::Shown;
    RowOrigin origin;
};

// A row of the board after a change: a stored row carries its id; a new row carries id 0 and
// its index in BoardChange::added.
struct NextBoardRow {
    BoardEntry row;
    std::size_t added = 0;
};

// A change of the stored rows, worked out by the board's rules. New rows are stored in the
// order given, so their ids rise in that order (the order the merge ranked them in); rows not
// named stay as they are, also when they leave the board (they are kept below it).
struct BoardChange {
    std::vector<NewBoardRow> added;
    std::vector<std::pair<std::int64_t, RowState>> states; // stored rows that change state
    std::vector<std::int64_t> deleted;                     // stored rows deleted for good
    // The board afterwards, best first; only when `boardChanged`, else the board stays.
    bool boardChanged = false;
    std::vector<NextBoardRow> board;
};

// What pruning deletes: keys issued before a time and the oldest beyond a count, the board
// versions no key names any more that stopped being the board of now before a time, saves
// recorded before a time.
struct PruneLimits {
    UnixTime keysIssuedBefore = 0;
    std::size_t maxLiveKeys = 0;
    UnixTime versionsRetiredBefore = 0;
    UnixTime savesBefore = 0;
    // Shown rows kept in all, the board and the rows below it; the lowest beyond go.
    std::size_t keptShownRows = 0;
};

// What a pruning did: nothing while another service pruned the same database; else the rows it
// deleted, and the keys left live (on PostgreSQL counted over the range of their row ids, so
// ids a failed claim skipped count too).
struct PruneCount {
    bool ran = false;
    std::uint64_t rowsDeleted = 0;
    std::uint64_t liveKeys = 0;
};

// The operations of one open transaction: what the board's rules need from a database and no
// more. A call that fails returns nothing (or false); the transaction is then rolled back.
// Calls that take a span answer each element in order, in one exchange with the database.
class StoreTransaction {
public:
    virtual ~StoreTransaction() = default;

    // The board of now. `hold`: no other transaction changes the board until this one ends, so
    // what this one writes is based on what it read.
    virtual std::optional<StoredBoard> Board(bool hold) = 0;

    // The entries of a stored board version, best first; nothing when it cannot be read.
    virtual std::optional<std::vector<net::ListEntry>> VersionEntries(std::int64_t version) = 0;

    // Stores each key unless a live key holds its number; an expired key holding it is
    // forgotten first.
    virtual std::optional<std::vector<ClaimedKey>> ClaimKeys(std::span<const KeyClaim> claims) = 0;

    // Each key issued at or after its `liveSince`, or nothing for one not known.
    virtual std::optional<std::vector<std::optional<LiveKeyRecord>>> FindKeys(std::span<const KeyLookup> lookups) = 0;

    // Records each save, and its key's new allowance and last upload; the saves' row ids.
    virtual std::optional<std::vector<std::int64_t>> RecordSaves(std::span<const NewSave> saves) = 0;

    // Applies `change` to the board read in this transaction with Board(true) (`before`); when
    // the board changed, stores it as a new version made at `now`. The board as stored then.
    virtual std::optional<StoredBoard> ChangeBoard(const StoredBoard& before, const BoardChange& change,
                                                   UnixTime now) = 0;

    // The best `count` shown rows, the board first and then the rows below it, best first.
    virtual std::optional<BoardRows> ShownRows(std::size_t count) = 0;

    // The stored rows `filter` picks, in id order.
    virtual std::optional<std::vector<TrackedRow>> Rows(const RowFilter& filter) = 0;

    // Held rows waiting from each client address.
    virtual std::optional<std::vector<std::size_t>> HeldRowCounts(std::span<const std::string> clients) = 0;

    // Reviews of flagged saves, oldest first: the open ones only, or all; at most `count`.
    virtual std::optional<std::vector<ReviewRecord>> Reviews(bool openOnly, std::size_t count) = 0;

    // Records a decision on each open review of `saveIds`; false if one is not open.
    virtual bool DecideReviews(std::span<const std::int64_t> saveIds, ReviewDecision decision, UnixTime now) = 0;

    // Appends an entry to the audit log; its id.
    virtual std::optional<std::int64_t> RecordAction(const AuditEntry& entry) = 0;

    // The last `count` entries of the audit log, newest first.
    virtual std::optional<std::vector<AuditEntry>> AuditLog(std::size_t count) = 0;

    // The last `count` recorded saves, newest first.
    virtual std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) = 0;

    // Deletes what `limits` no longer keep and gives back the space where the database needs
    // to be told. May do nothing while another service prunes the same database.
    virtual std::optional<PruneCount> Prune(const PruneLimits& limits) = 0;

    // A trivial query: the database answers at all.
    virtual bool Ping() = 0;
};

// One connection to the database, used by one thread: one transaction at a time.
class StoreConnection : public StoreTransaction {
public:
    // `durable`: the commit must reach the disk before Commit returns; otherwise a crash of the
    // machine (not of this process) may lose it. False when no transaction can be opened now.
    virtual bool Begin(bool durable) = 0;
    virtual bool Commit() = 0;
    virtual void Rollback() = 0;
    // The last failure was a clash with another transaction: the same work may succeed when
    // run again.
    virtual bool Clashed() const = 0;
};

// What came of handing out a key from memory: issued; its number held by a live key; or not
// possible now (the download then goes through a transaction).
enum class InstantClaim { Issued, Taken, Unavailable };

// Keys handed out at once, on the caller's thread, by a store that keeps every live key of its
// database in memory: a key's row follows with the store's next transaction, which does not wait
// for the disk for it (a key lost in a crash only turns its upload away). Safe to call from any
// thread.
class InstantKeys {
public:
    virtual ~InstantKeys() = default;

    // The board version a key is handed out with now; nothing while keys cannot be handed out
    // from memory.
    virtual std::optional<std::int64_t> Version() const = 0;

    // Hands out `claim` naming `version` unless a live key holds its number. Unavailable when
    // `version` is no longer the board of now or keys cannot be handed out from memory now.
    // `recordDue` is set when no other key waited for its row: a transaction must be run to
    // write it.
    virtual InstantClaim Claim(const KeyClaim& claim, std::int64_t version, bool& recordDue) = 0;
};

// A database the board is kept in: it hands out the connections the service works on.
class Store {
public:
    virtual ~Store() = default;

    // Connections for work that changes no board (downloads, reading), beside the one that
    // changes the board. 0: that one does all the work.
    virtual unsigned ReadingConnections() const = 0;

    // A connection of its own for one thread; nothing with the reason in `error`.
    virtual std::unique_ptr<StoreConnection> Connect(std::string& error) = 0;

    // Keys handed out from memory, for a database only this service hands out keys of; none:
    // every key is stored by a transaction before it is handed out.
    virtual InstantKeys* KeysInMemory() { return nullptr; }
};

} // namespace service
