#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace scores {

// One row of the game's highscore list. Letters hold a character code each;
// only their low 8 bits are ever used.
struct HighscoreEntry {
    std::int32_t Score = 0;
    std::int32_t Letter1 = 0;
    std::int32_t Letter2 = 0;
    std::int32_t Letter3 = 0;

    friend bool operator==(const HighscoreEntry&, const HighscoreEntry&) = default;
};

inline constexpr std::size_t kHighscoreEntryCount = 100;

// Scores rise with the index by convention: entry 99 holds the top score.
// Nothing here ever sorts it.
using HighscoreTable = std::array<HighscoreEntry, kHighscoreEntryCount>;

// Entry k holds score k under the name "ABC".
HighscoreTable DefaultHighscoreTable();

// True when the Score cells of both tables are equal index by index; letters are ignored.
bool SameScores(const HighscoreTable& a, const HighscoreTable& b);

} // namespace scores
