#pragma once

#include <cstdint>
#include <string_view>

namespace net {

// Position of the first occurrence of `token` in `text`, or -1.
std::int64_t FindFirst(std::string_view text, std::string_view token);

// `count` characters of `text` from `start` on: a negative start or count counts as 0, a piece
// reaching past the end ends there, and a start past the end gives the empty text.
std::string_view CutPiece(std::string_view text, std::int64_t start, std::int64_t count);

} // namespace net
