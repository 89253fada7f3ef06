/*
 * Builds the fallback highscore table, turns an entry's letters into a byte string and compares
 * two tables by score alone.
 */
#include "scores/HighscoreTable.h"

namespace scores {

HighscoreTable DefaultHighscoreTable() {
    HighscoreTable table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k] = HighscoreEntry{static_cast<std::int32_t>(k), 'A', 'B', 'C'};
    }
    return table;
}

std::string EntryName(const HighscoreEntry& entry) {
    std::string name;
    for (const std::int32_t letter : {entry.Letter1, entry.Letter2, entry.Letter3}) {
        // Going through unsigned masks the plain bit pattern: -23 is 0xFFFFFFE9, which leaves
        // 0xE9, the byte 233.
        const auto byte = static_cast<char>(static_cast<std::uint32_t>(letter) & 0xFFu);
        if (byte == '\0') {
            break;
        }
        name.push_back(byte);
    }
    return name;
}

bool SameScores(const HighscoreTable& a, const HighscoreTable& b) {
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].Score != b[k].Score) {
            return false;
        }
    }
    return true;
}

} // namespace scores
