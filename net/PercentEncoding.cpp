/*
 * Escapes bytes for use in a URL and reads such text back. Both directions work on single bytes
 * and know nothing of character encodings.
 */
#include "net/PercentEncoding.h"

#include <cstddef>

namespace net {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Value of one hex digit, or -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string PercentEncode(std::string_view bytes) {
    std::string text;
    // Three characters per byte is the worst case, so the text does not grow again.
    text.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // As a signed char, a byte from 0x80 up would be negative and its shifted value would
        // index outside the digit table.
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            text.push_back(c);
            continue;
        }
        text.push_back('%');
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 0x0F]);
    }
    return text;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A '+' is also copied as it is, not turned into a blank.
        if (text[at] != '%') {
            bytes.push_back(text[at]);
            continue;
        }
        // "%4" ends here, which keeps the two reads below within the text.
        if (text.size() - at < 3) {
            return std::nullopt;
        }
        const int high = HexValue(text[at + 1]);
        const int low = HexValue(text[at + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%2C" gives 2 * 16 + 12 = 44, a comma.
        bytes.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    return bytes;
}

} // namespace net
