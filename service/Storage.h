#pragma once

#include "net/HighscoreList.h"
#include "service/BoardMerge.h"
#include "service/KeyGenerator.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace service {

// Seconds since 1970, UTC.
using UnixTime = std::int64_t;

struct IssuedList {
    std::int32_t key = 0;
    std::vector<net::ListEntry> entries; // best first, as on the board when issued
};

enum class SaveStatus { Saved, UnknownKey, Failed };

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

// Where the board, the issued keys and the saves live. Every call is one transaction: what it
// changed is durable when it returns. Implementations are safe to call from several threads.
class Storage {
public:
    virtual ~Storage() = default;

    // The board, best first: always kBoardSize rows.
    virtual std::optional<std::vector<BoardEntry>> Board() = 0;

    // Hands out the current board under a fresh key unique among live keys and remembers it
    // (list, time, client). Keys issued before `now - ttl` are forgotten.
    virtual std::optional<IssuedList> IssueList(const std::string& client, UnixTime now, std::int64_t ttlSeconds,
                                                const KeySource& keys) = 0;

    // Merges an upload under `key` (see MergeUpload) and records the save. A key issued before
    // `now - ttl` counts as unknown.
    virtual SaveOutcome ApplySave(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client,
                                  UnixTime now, std::int64_t ttlSeconds) = 0;

    // Moderation: takes the entry at `rank` (1 = top) off the board; the board is refilled at the
    // bottom so it keeps kBoardSize rows. Nothing when there is no such rank or on failure.
    virtual std::optional<net::ListEntry> RemoveRank(std::size_t rank) = 0;

    // The last `count` accepted saves, newest first.
    virtual std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) = 0;
};

} // namespace service
