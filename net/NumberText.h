#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// Skips leading white space (space, \t, \n, \v, \f, \r), takes one optional '+' or '-', then
// decimal digits up to the first other character. No digits give 0. Accumulates in 32-bit
// arithmetic, wrapping modulo 2^32.
std::int32_t ReadNumber(std::string_view text);

// Decimal, '-' before a negative number, no leading zeros, no separators.
std::string WriteNumber(std::int32_t value);

} // namespace net
