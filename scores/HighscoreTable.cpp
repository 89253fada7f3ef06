#include "scores/HighscoreTable.h"

namespace scores {

HighscoreTable DefaultHighscoreTable() {
    HighscoreTable table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k] = HighscoreEntry{static_cast<std::int32_t>(k), 'A', 'B', 'C'};
    }
    return table;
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
