#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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
// Scores rise with the index by convention, so the last entry holds the top score.
// Nothing here ever sorts the table.
inline constexpr std::size_t kTopEntryIndex = kHighscoreEntryCount - 1;

using HighscoreTable = std::array<HighscoreEntry, kHighscoreEntryCount>;

// The entry's name as bytes: the low 8 bits of each letter, up to the first zero. A downloaded
// letter is stored sign-extended from its byte (233 as -23), and a file may hold any 32-bit value
// there; only the low 8 bits count, so -23 and 233 both give the byte 233.
std::string EntryName(const HighscoreEntry& entry);

// Entry k holds score k under the name "ABC".
HighscoreTable DefaultHighscoreTable();

// True when the Score cells of both tables are equal index by index; letters are ignored.
bool SameScores(const HighscoreTable& a, const HighscoreTable& b);

} // namespace scores
