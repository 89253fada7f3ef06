/*
 * Converts between decimal text and 32-bit integers, independent of locale. Reading reports no
 * errors: it uses the digits it finds and gives 0 when there are none.
 */
#include "net/NumberText.h"

#include <cstddef>

namespace net {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::int32_t ReadNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Unsigned arithmetic wraps modulo 2^32 the way the old reader did, without overflow.
    std::uint32_t value = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        // "4294967297" is 2^32 + 1 and so reads as 1.
        value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<std::int32_t>(value);
}

std::string WriteNumber(std::int32_t value) {
    // The magnitude as unsigned, so INT32_MIN needs no special case.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    // Enough for the largest magnitude, 2147483648, which has ten digits.
    char digits[10];
    std::size_t count = 0;
    // The body runs at least once, so 0 gives "0". Digits come out lowest first: 210 is stored as
    // '0', '1', '2' and copied backwards below.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);

    std::string text;
    text.reserve(count + 1);
    if (value < 0) {
        text.push_back('-');
    }
    while (count > 0) {
        text.push_back(digits[--count]);
    }
    return text;
}

} // namespace net
