#pragma once

#include "scores/HighscoreTable.h"

#include <string>

namespace vornask {

// The entry's name as Latin-1 bytes: the low 8 bits of each letter, stopping at the first 0.
std::string HighscoreName(const scores::HighscoreEntry& entry);

} // namespace vornask
