/*
 * Finds and cuts text by signed positions, so offsets computed from a missing token's -1 can still
 * be passed in.
 */
#include "net/TextPieces.h"

#include <algorithm>

namespace net {

std::int64_t FindFirst(std::string_view text, std::string_view token) {
    const std::size_t at = text.find(token);
    return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at);
}

std::string_view CutPiece(std::string_view text, std::int64_t start, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(text.size());
    start = std::clamp<std::int64_t>(start, 0, size);
    // Needs the clamped start: with size 10, start 8 and count 5 give 2.
    count = std::clamp<std::int64_t>(count, 0, size - start);
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

} // namespace net
