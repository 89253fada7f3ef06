#include "platform/NumericHost.h"

#include <array>

namespace platform {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The C locale's white space: space, tab, line feed, vertical tab, form feed, carriage return.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One part at `pos`, in the base its prefix gives; nothing when it has no digit or exceeds
// 32 bits. `pos` ends on the first character after it.
std::optional<std::uint64_t> ReadPart(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || !IsDigit(text[pos]))
        return std::nullopt;
    unsigned base = 10;
    bool digits = false;
    if (text[pos] == '0') {
        ++pos;
        digits = true; // a lone "0" is a part
        base = 8;
        if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
            ++pos;
            digits = false; // "0x" needs a digit of its own
            base = 16;
        }
    }
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = base == 16 ? HexValue(text[pos]) : (IsDigit(text[pos]) ? text[pos] - '0' : -1);
        if (digit < 0)
            break;
        if (base == 8 && digit > 7)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
        digits = true;
    }
    if (!digits)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::uint32_t> ReadNumericHost(std::string_view host) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    std::size_t pos = 0;
    for (;;) {
        const auto part = ReadPart(host, pos);
        if (!part)
            return std::nullopt;
        parts[count++] = *part;
        if (pos < host.size() && host[pos] == '.' && count < parts.size()) {
            ++pos;
            continue;
        }
        break;
    }
    if (pos < host.size() && !IsSpace(host[pos]))
        return std::nullopt;

    // Every part but the last is one byte; the last fills what is left.
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF)
            return std::nullopt;
        address |= parts[i] << (24 - 8 * i);
    }
    const unsigned lastBits = 32 - 8 * static_cast<unsigned>(count - 1);
    if (lastBits < 32 && parts[count - 1] >> lastBits != 0)
        return std::nullopt;
    address |= parts[count - 1];
    return static_cast<std::uint32_t>(address);
}

} // namespace platform
