#pragma once

#include "service/storage/StoreRecords.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The board as JSON, rank 1 (the top score) first, as both the export and the public
// /board.json write it:
//   {"board":[{"rank":1,"name":"ACE","score":31337,"time":"2026-12-17T09:30:00Z"},...]}
// Names as NameAsText gives them; "time" is when the row arrived (UTC), null when not known
// (the rows a new database starts with).
std::string WriteBoardJson(std::span<const TrackedRow> bestFirst);

struct BoardJsonRead {
    std::vector<TrackedRow> rows; // best first; only the entry and origin.time are read
    std::string error;            // empty when read
};

// Reads what WriteBoardJson wrote, from outside: 1 to kBoardSize rows ranked 1, 2, ... with
// scores that never rise, names the launcher can hold, times as written. Fields it does not
// know are left alone.
BoardJsonRead ReadBoardJson(std::string_view text);

} // namespace service
