#pragma once

#include "scores/HighscoreTable.h"

#include <array>
#include <cstdint>
#include <span>

namespace scores {

// Every 32-bit word of "data" is combined with this mask by exclusive-or.
// The stand-in game uses the same value: both must agree or the file reads as noise.
inline constexpr std::uint32_t kHighscoreFileMask = 0x5EC0A7D3u;

inline constexpr std::size_t kHighscoreRecordSize = 16;
inline constexpr std::size_t kHighscoreFileSize = kHighscoreEntryCount * kHighscoreRecordSize;

using HighscoreFileBytes = std::array<std::uint8_t, kHighscoreFileSize>;

// 100 records of four little-endian words (Score, Letter1, Letter2, Letter3), each masked.
HighscoreFileBytes EncodeHighscoreTable(const HighscoreTable& table);

// Reads the records the bytes hold whole; bytes past 1600 are ignored. An entry the bytes
// do not hold whole takes the default table's entry at the same index.
HighscoreTable DecodeHighscoreTable(std::span<const std::uint8_t> bytes);

} // namespace scores
