#pragma once

#include "service/board/PlausibilityRules.h"

#include <cstddef>
#include <cstdint>

namespace service {

// What the board keeps, for how long, and how often a key may save: the same for every
// service working on one database.
struct BoardRules {
    // How long a key takes saves. The launcher keeps its key across restarts: a player may
    // upload days after the download.
    std::int64_t keyTtlSeconds = 30 * 24 * 60 * 60;
    // Keys known at once: beyond it the oldest are forgotten.
    std::size_t maxLiveKeys = 1'000'000;
    // How long the record of a save is kept. At least the key lifetime, so what a key saved
    // can be looked up for as long as the key can still save.
    std::int64_t saveRetentionSeconds = 90 * 24 * 60 * 60;
    // Saves a minute under one key, also the burst.
    std::uint32_t savesPerKeyPerMinute = 5;
    // What makes a save's new rows wait for a moderator.
    PlausibilitySettings plausibility;
};

// Shown rows kept, the board and the rows pushed off it below: a hidden row or a flood undone
// is refilled from real rows, not default ones.
inline constexpr std::size_t kKeptShownRows = 1000;

// Name of the rows a new board starts with, and of the row that refills the board after a
// removal.
inline constexpr const char* kDefaultEntryName = "ABC";

} // namespace service
