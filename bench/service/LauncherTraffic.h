#pragma once

#include "net/HighscoreList.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

std::optional<std::string> DirectoryBlock();
std::optional<std::string> DownloadBlock(std::string_view scriptPath);

// The save a player makes after beating the top score of `downloaded`: the lowest entry drops
// out, the rest move down and a new entry scoring one more than the top is appended, named
// after `tag`. Sent under the downloaded key, it adds exactly that one entry.
std::optional<std::string> NewTopScoreSaveBlock(std::string_view scriptPath, const net::DownloadedList& downloaded,
                                                unsigned tag);

} // namespace bench
