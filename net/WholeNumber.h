#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace net {

// The whole text as a plain decimal number of type `Number`: no blanks, no '+', nothing after the
// digits, within the type's range. For settings and counts, where the lenient ReadNumber would
// let a typo pass.
template <typename Number> std::optional<Number> ParseWholeNumber(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace net
