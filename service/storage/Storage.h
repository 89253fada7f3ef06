#pragma once

#include "net/HighscoreList.h"
#include "service/board/BoardMerge.h"
#include "service/board/KeyGenerator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace service {

// Seconds since 1970, UTC.
using UnixTime = std::int64_t;

// One state of the board as it is handed out: every key names the version it was given, so a
// board is stored once however many keys hand it out.
struct BoardVersion {
    std::int64_t id = 0;
    std::vector<net::ListEntry> entries; // best first
};

struct IssuedList {
    std::int32_t key = 0;
    std::shared_ptr<const BoardVersion> board; // exactly the list handed out with the key
};

// Refused: the gate turned the save away (see KnownKeyGate).
enum class SaveStatus { Saved, UnknownKey, Refused, Failed };

struct SaveOutcome {
    SaveStatus status = SaveStatus::Failed;
    std::vector<net::ListEntry> added;
};

struct SaveRecord {
    std::int64_t id = 0;
    std::int32_t key = 0;
    std::string client;
    UnixTime time = 0;
    std::vector<net::ListEntry> added;
};

using BoardRows = std::vector<BoardEntry>;
using IssueDone = std::function<void(std::optional<IssuedList>)>;
using SaveDone = std::function<void(SaveOutcome)>;
// Asked once a save's key is known to be live, before anything changes: false refuses the save.
// Lets a caller spend a per-key allowance on real keys only. Empty: every save passes.
using KnownKeyGate = std::function<bool()>;
using BoardDone = std::function<void(std::optional<BoardRows>)>;

// Where the board, the issued keys and the saves live. Every operation is committed before its
// answer is given: what it changed is durable when `done` runs (or the blocking form returns).
// The asynchronous forms call `done` exactly once, on the storage's own thread; `done` must not
// wait for the storage. Implementations are safe to call from several threads.
class Storage {
public:
    virtual ~Storage() = default;

    // The board, best first: always kBoardSize rows.
    virtual void BoardAsync(BoardDone done) = 0;

    // Hands out the current board under a fresh key unique among live keys and remembers it
    // (board version, time, client). Keys issued before `now - ttl` are forgotten, and so are
    // the oldest beyond the storage's bound on live keys.
    virtual void IssueListAsync(std::string client, UnixTime now, std::int64_t ttlSeconds, KeySource keys,
                                IssueDone done) = 0;

    // Merges an upload under `key` (see MergeUpload) and records the save. A key issued before
    // `now - ttl` counts as unknown.
    virtual void ApplySaveAsync(std::int32_t key, std::vector<net::ListEntry> upload, std::string client, UnixTime now,
                                std::int64_t ttlSeconds, KnownKeyGate admit, SaveDone done) = 0;

    // Moderation: takes the entry at `rank` (1 = top) off the board; the board is refilled at the
    // bottom so it keeps kBoardSize rows. Nothing when there is no such rank or on failure.
    virtual std::optional<net::ListEntry> RemoveRank(std::size_t rank) = 0;

    // The last `count` accepted saves, newest first.
    virtual std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) = 0;

    // Blocking forms of the asynchronous calls, for tools and tests.
    std::optional<BoardRows> Board();
    std::optional<IssuedList> IssueList(const std::string& client, UnixTime now, std::int64_t ttlSeconds,
                                        const KeySource& keys);
    SaveOutcome ApplySave(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client,
                          UnixTime now, std::int64_t ttlSeconds);
};

} // namespace service
