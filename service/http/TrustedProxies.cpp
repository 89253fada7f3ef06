/*
 * Parses, prints and compares IP addresses, and keeps the list of address blocks whose peers count
 * as proxies. Text and socket addresses are both brought into the one 16-byte form, so a block
 * check is a plain comparison of leading bits. IPv4 prefixes are shifted by 96 bits to fit that
 * form.
 */
#include "service/http/TrustedProxies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace service {
namespace {

constexpr std::size_t kV4Offset = 12; // where IPv4 bytes sit in an address written as IPv6
constexpr unsigned kV4Bits = 96;      // the prefix ::ffff:0:0/96 all IPv4 addresses share

// in_addr is already in network byte order, so its four bytes are copied as they stand; the first
// ten bytes stay zero from the initializer.
IpAddress FromV4(const in_addr& v4) {
    IpAddress address;
    address.bytes[10] = 0xff;
    address.bytes[11] = 0xff;
    std::memcpy(&address.bytes[kV4Offset], &v4, 4);
    return address;
}

bool IsV4(const IpAddress& address) {
    static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.bytes.data(), kPrefix, sizeof kPrefix) == 0;
}

// Whether `a` and `b` agree in their first `bits` bits.
bool SamePrefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
    const unsigned whole = bits / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) {
        return false;
    }
    const unsigned rest = bits % 8;
    // Also keeps the code below from reading past the array: 128 bits give 16 whole bytes, and
    // there is no byte 16.
    if (rest == 0) {
        return true;
    }
    // For 100 bits, whole is 12 and rest is 4, so the mask is 0xf0 and only the upper half of byte
    // 12 counts.
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

} // namespace

std::string_view WithoutBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
    char copy[INET6_ADDRSTRLEN] = {};
    // inet_pton wants a terminated string: the length check leaves room for the zero that ends the
    // copy, and a zero byte inside the text would make it read only the part before it.
    if (text.empty() || text.size() >= sizeof copy || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::memcpy(copy, text.data(), text.size());
    in_addr v4{};
    if (inet_pton(AF_INET, copy, &v4) == 1) {
        return FromV4(v4);
    }
    IpAddress address;
    if (inet_pton(AF_INET6, copy, address.bytes.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

std::optional<IpAddress> IpAddressOf(const sockaddr* address) {
    if (address == nullptr) {
        return std::nullopt;
    }
    if (address->sa_family == AF_INET) {
        return FromV4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        IpAddress result;
        std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return result;
    }
    return std::nullopt;
}

std::string IpAddressText(const IpAddress& address) {
    // Stays "?" if inet_ntop fails.
    char text[INET6_ADDRSTRLEN] = "?";
    if (IsV4(address)) {
        inet_ntop(AF_INET, &address.bytes[kV4Offset], text, sizeof text);
    } else {
        inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    }
    return text;
}

unsigned SocketAddressOf(const IpAddress& address, std::uint16_t port, sockaddr_storage& storage) {
    // Cleared first, so the fields not set below, such as the IPv6 flow label and scope, are zero.
    storage = {};
    if (IsV4(address)) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, &address.bytes[kV4Offset], 4);
        return sizeof v4;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
    return sizeof v6;
}

bool TrustedProxies::Add(std::string_view blocks) {
    std::vector<Block> added;
    while (true) {
        const auto comma = blocks.find(',');
        const auto item = WithoutBlanks(blocks.substr(0, comma));
        const auto slash = item.find('/');
        const auto address = ParseIpAddress(item.substr(0, slash));
        if (!address) {
            return false;
        }
        const bool v4 = IsV4(*address) && item.substr(0, slash).find(':') == std::string_view::npos;
        const unsigned width = v4 ? 32 : 128;
        unsigned bits = width;
        if (slash != std::string_view::npos) {
            const auto digits = item.substr(slash + 1);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
            // The whole text after the slash must be one number within the width: "/", "/24x",
            // "/33" on an IPv4 address and "/024" are all refused.
            if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || bits > width ||
                (digits.size() > 1 && digits.front() == '0')) {
                return false;
            }
        }
        const unsigned prefix = v4 ? kV4Bits + bits : bits;
        IpAddress first = *address;
        for (unsigned bit = prefix; bit < 128; ++bit) {
            first.bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
        }
        if (first != *address) {
            return false;
        }
        added.push_back(Block{first, prefix});
        if (comma == std::string_view::npos) {
            break;
        }
        blocks.remove_prefix(comma + 1);
    }
    // Reached only when every item parsed, which is what keeps a failed call from adding some of
    // its blocks.
    blocks_.insert(blocks_.end(), added.begin(), added.end());
    return true;
}

bool TrustedProxies::Contains(const IpAddress& address) const {
    for (const auto& block : blocks_) {
        if (SamePrefix(block.first, address, block.bits)) {
            return true;
        }
    }
    return false;
}

// A null address or another socket family is in no block.
bool TrustedProxies::Contains(const sockaddr* address) const {
    const auto ip = IpAddressOf(address);
    return ip && Contains(*ip);
}

} // namespace service
