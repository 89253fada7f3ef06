#include "game/ScoreInsertion.h"

namespace vornask {
namespace {

std::int32_t LetterAt(std::string_view name, std::size_t i) {
    return i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
}

// The highest index whose score is lower or equal; the table is read as it is, never sorted.
std::size_t PlaceFor(const scores::HighscoreTable& table, std::int32_t score) {
    std::size_t place = table.size() - 1;
    while (place > 0 && table[place].Score > score) {
        --place;
    }
    return place;
}

} // namespace

std::optional<std::size_t> InsertHighscore(scores::HighscoreTable& table, std::int32_t score, std::string_view name) {
    if (score <= table.front().Score) {
        return std::nullopt;
    }
    const std::size_t place = PlaceFor(table, score);
    for (std::size_t k = 0; k < place; ++k) {
        table[k] = table[k + 1];
    }
    table[place] = scores::HighscoreEntry{score, LetterAt(name, 0), LetterAt(name, 1), LetterAt(name, 2)};
    return place;
}

} // namespace vornask
