#pragma once

#include "scores/HighscoreTable.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace net {

inline constexpr std::string_view kListStartMarker = "kavrelhighscorestart,";
inline constexpr std::string_view kListEndMarker = "kavrelhighscoreend";
inline constexpr std::int32_t HighscoreListVersion = 210;

struct DownloadedList {
    std::int32_t key = 0;
    std::int32_t version = 0;
    scores::HighscoreTable entries{};
};

// The list cut out of a download reply; nothing when the reply has no start marker. The
// entries are filled whatever the version; the caller tests it. Fields are read from the piece
// after the start marker that is as long as the end marker's position in the reply, so it runs
// a few bytes past the end marker; missing fields read as 0 and all 100 entries are always set.
std::optional<DownloadedList> ParseHighscoreList(std::string_view reply);

struct ListEntry {
    std::string name; // at most 3 bytes, no comma, no zero byte
    std::int32_t score = 0;

    bool operator==(const ListEntry&) const = default;
};

// A list as the parse above reads it: start marker, key, version, then name and score of each
// entry in order, every field followed by a comma, then the end marker.
std::string FormatHighscoreList(std::int32_t key, std::int32_t version, std::span<const ListEntry> entries);

} // namespace net
