#pragma once

#include "net/HighscoreList.h"

#include <cstdint>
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

// One accepted save as it was recorded.
struct SaveRecord {
    std::int64_t id = 0;
    std::int32_t key = 0;
    std::string client;
    UnixTime time = 0;
    std::vector<net::ListEntry> added;
};

} // namespace service
