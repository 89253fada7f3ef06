/*
 * Works out which local score rows the board has not seen and merges them into a fresh list.
 * UnsentRows and RebaseOnto both rest on Without, which matches rows by upload name and score and
 * counts copies, so duplicates are paired off one for one. SameScores is a separate check on
 * scores alone.
 */
#include "client/UnsentRows.h"

#include "net/Requests.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace client {
namespace {

using RowKey = std::pair<std::string, std::int32_t>;

RowKey KeyOf(const scores::HighscoreEntry& entry) {
    return {net::UploadName(entry), entry.Score};
}

// How many copies of each row `rows` holds.
std::map<RowKey, int> Count(std::span<const net::ListEntry> rows) {
    std::map<RowKey, int> count;
    for (const net::ListEntry& row : rows) {
        ++count[{row.name, row.score}];
    }
    return count;
}

// The entries of `entries` left once every row of `rows` has taken away one equal entry.
std::vector<scores::HighscoreEntry> Without(std::span<const scores::HighscoreEntry> entries,
                                            std::span<const net::ListEntry> rows) {
    std::map<RowKey, int> left = Count(rows);
    std::vector<scores::HighscoreEntry> rest;
    for (const scores::HighscoreEntry& entry : entries) {
        // A key that is not there yet is created with 0 copies, so its entry is kept. With one
        // copy of AAA 50 in `rows` and two in `entries`, the first is dropped and the second
        // stays.
        int& copies = left[KeyOf(entry)];
        if (copies > 0) {
            --copies;
        } else {
            rest.push_back(entry);
        }
    }
    return rest;
}

} // namespace

std::vector<scores::HighscoreEntry> UnsentRows(const scores::HighscoreTable& data,
                                               std::span<const net::ListEntry> exchanged) {
    return Without(data, exchanged);
}

scores::HighscoreTable RebaseOnto(const scores::HighscoreTable& fresh, std::span<const scores::HighscoreEntry> unsent) {
    const std::vector<net::ListEntry> held = net::ListRows(fresh);
    std::vector<scores::HighscoreEntry> rows(fresh.begin(), fresh.end());
    for (const scores::HighscoreEntry& entry : Without(unsent, held)) {
        // Rising scores: the first row that scores as much or more is where the new one goes below.
        const auto at = std::find_if(rows.begin(), rows.end(),
                                     [&](const scores::HighscoreEntry& row) { return row.Score >= entry.Score; });
        rows.insert(at, entry);
    }
    scores::HighscoreTable rebased{};
    // Built from a full table and only added to, rows is never shorter than the table, so the
    // subtraction stays in range. With 102 rows the two lowest, at the front, are left out.
    std::copy(rows.end() - static_cast<std::ptrdiff_t>(rebased.size()), rows.end(), rebased.begin());
    return rebased;
}

bool SameScores(const scores::HighscoreTable& table, std::span<const net::ListEntry> rows) {
    if (rows.size() != table.size()) {
        return false;
    }
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (table[k].Score != rows[k].score) {
            return false;
        }
    }
    return true;
}

} // namespace client
