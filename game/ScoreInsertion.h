#pragma once

#include "scores/HighscoreTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornask {

// Places a new result in the table (scores rise with the index, entry 99 the top).
// The new entry lands directly above the highest-placed entry whose score is lower or equal,
// so on a tie the newer result ranks above the older one. The entries at and below that
// place shift down one and entry 0, the lowest, drops out. The name is cut to its first three
// bytes (Latin-1 codes); missing letters are 0.
// Returns the index the entry landed at, or nothing (table unchanged) when the score is not
// above the lowest entry's.
std::optional<std::size_t> InsertHighscore(scores::HighscoreTable& table, std::int32_t score, std::string_view name);

} // namespace vornask
