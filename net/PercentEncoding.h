#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// Every byte except A-Z a-z 0-9 - . _ ~ becomes '%' and two upper-case hex digits.
std::string PercentEncode(std::string_view bytes);

// Inverse of PercentEncode (any '%XX', either case); nothing when a '%' lacks two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

} // namespace net
