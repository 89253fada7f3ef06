#pragma once

#include "client/KeptState.h"
#include "scores/HighscoreTable.h"

#include <span>
#include <vector>

namespace client {

// The rows of `data` the board has not seen: `data` minus `exchanged`, both taken as multisets of
// (name as uploaded, score). Kept whole, letters included, in table order.
std::vector<scores::HighscoreEntry> UnsentRows(const scores::HighscoreTable& data,
                                               std::span<const net::ListEntry> exchanged);

// `fresh` with each of `unsent` it does not already hold (as a multiset) put where its score
// ranks: below rows of an equal score, which the board ranks first as the older ones, and
// above every lower one. The table keeps 100 rows: the lowest drop out.
scores::HighscoreTable RebaseOnto(const scores::HighscoreTable& fresh, std::span<const scores::HighscoreEntry> unsent);

// True when the scores of `table` equal those of `rows` index by index; names are not looked at.
bool SameScores(const scores::HighscoreTable& table, std::span<const net::ListEntry> rows);

} // namespace client
