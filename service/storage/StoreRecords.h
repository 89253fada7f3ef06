#pragma once

#include "net/HighscoreList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// Seconds since 1970, UTC.
using UnixTime = std::int64_t;

// One row of the online board. `id` orders entries by age: a smaller id joined the board
// earlier. Entries that have not been stored yet carry id 0.
struct BoardEntry {
    std::int64_t id = 0;
    net::ListEntry entry;
};

using BoardRows = std::vector<BoardEntry>;

// The board as stored: its rows best first, and the stored version that hands it out with a
// key (0: none yet, the board of a new database).
struct StoredBoard {
    std::int64_t version = 0;
    BoardRows rows;
};

// The rows' entries, in the same order.
std::vector<net::ListEntry> EntriesOf(const BoardRows& rows);

// Where a stored row of the board stands. The best kBoardSize shown rows are the board; the
// shown rows below them were pushed off and are kept to refill it. Held rows wait for a
// moderator's decision; hidden rows were taken off by one and can be put back.
enum class RowState : std::int32_t { Shown = 0, Held = 1, Hidden = 2 };

// What a moderation action did to a row: it went from one state to another, or was deleted.
enum class RowChange : std::int32_t { Shown = 0, Held = 1, Hidden = 2, Deleted = 3 };

// The save that brought a row, kept with the row apart from the save records pruning deletes:
// saveId 0 for a row of no save (the default board, a refill).
struct RowOrigin {
    std::int64_t saveId = 0;
    std::int32_t key = 0;
    std::string client;
    UnixTime time = 0;
};

// A stored row as moderation sees it.
struct TrackedRow {
    std::int64_t id = 0;
    net::ListEntry entry;
    RowState state = RowState::Shown;
    RowOrigin origin;
};

// Which stored rows to read; every condition given must hold. Rows come in id order.
struct RowFilter {
    std::optional<RowState> state;
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> saveId;
    std::optional<std::int32_t> key;
    std::optional<std::string> client;
    std::optional<UnixTime> since;      // origin time at or after
    std::optional<UnixTime> until;      // origin time before
    std::optional<std::int64_t> action; // rows the audit log lists under this action
};

enum class ReviewDecision : std::int32_t { Open = 0, Approved = 1, Rejected = 2 };

// A save that tripped a plausibility rule, with its evidence: the rules as a bit set (see
// PlausibilityRule), the rows it added, and the rows of the list its key was handed (and of its
// earlier uploads) that it should still have held but did not.
struct ReviewRecord {
    std::int64_t saveId = 0;
    UnixTime time = 0;
    std::string client;
    std::int32_t key = 0;
    std::uint32_t rules = 0;
    bool held = false;
    std::vector<net::ListEntry> added;
    std::vector<net::ListEntry> missing;
    ReviewDecision decision = ReviewDecision::Open;
    UnixTime decidedAt = 0;
};

// One row an audited action touched, as it was then.
struct AuditRow {
    std::int64_t rowId = 0;
    net::ListEntry entry;
    RowChange was = RowChange::Shown;
    RowChange now = RowChange::Shown;
};

// One entry of the audit log: never changed or deleted once written. `target` is what the
// action was asked for ("rank 3", "key 42", "save 17"), `reason` the operator's text.
struct AuditEntry {
    std::int64_t id = 0;
    UnixTime time = 0;
    std::string action;
    std::string operatorName;
    std::string target;
    std::string reason;
    std::vector<AuditRow> rows;
};

// One accepted save as it was recorded.
struct SaveRecord {
    std::int64_t id = 0;
    std::int32_t key = 0;
    std::string client;
    UnixTime time = 0;
    std::vector<net::ListEntry> added;
};

} // namespace service
