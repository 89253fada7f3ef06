#pragma once

#include "service/storage/StoreRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
};

// A row of the board after a change: a kept row carries its id; a new row carries id 0 and the
// save that brought it (0: none, a row of the default board or a refill).
struct NextBoardRow {
    BoardEntry row;
    std::int64_t saveId = 0;
};

// What pruning deletes: keys issued before a time and the oldest beyond a count, the board
// versions no key names any more that stopped being the board of now before a time, saves
// recorded before a time.
struct PruneLimits {
    UnixTime keysIssuedBefore = 0;
    std::size_t maxLiveKeys = 0;
    UnixTime versionsRetiredBefore = 0;
    UnixTime savesBefore = 0;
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

    // Makes `after` (best first) the board at `now`, as a change of `before` read in this
    // transaction with Board(true), and stores it as a new version; the board as stored then.
    virtual std::optional<StoredBoard> ReplaceBoard(const StoredBoard& before, std::span<const NextBoardRow> after,
                                                    UnixTime now) = 0;

    // The last `count` recorded saves, newest first.
    virtual std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) = 0;

    // Deletes what `limits` no longer keep and gives back the space where the database needs
    // to be told. May do nothing while another service prunes the same database.
    virtual bool Prune(const PruneLimits& limits) = 0;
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

// A database the board is kept in: it hands out the connections the service works on.
class Store {
public:
    virtual ~Store() = default;

    // Connections for work that changes no board (downloads, reading), beside the one that
    // changes the board. 0: that one does all the work.
    virtual unsigned ReadingConnections() const = 0;

    // A connection of its own for one thread; nothing with the reason in `error`.
    virtual std::unique_ptr<StoreConnection> Connect(std::string& error) = 0;
};

} // namespace service
