#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;
struct sockaddr_storage;

namespace service {

// An IPv4 or IPv6 address as 16 bytes, IPv4 written as IPv6 (::ffff:a.b.c.d), so one block
// matches a peer whichever way its socket writes it.
struct IpAddress {
    std::array<unsigned char, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

// `text` without the spaces and tabs around it, as lists of addresses in flags and header
// fields are written.
std::string_view WithoutBlanks(std::string_view text);

// "192.0.2.7", "2001:db8::1" or "::ffff:192.0.2.7"; nothing for anything else (no port, no zone).
std::optional<IpAddress> ParseIpAddress(std::string_view text);
// A socket address of family AF_INET or AF_INET6; nothing for any other.
std::optional<IpAddress> IpAddressOf(const sockaddr* address);
// IPv4 as "a.b.c.d", IPv6 as inet_ntop writes it.
std::string IpAddressText(const IpAddress& address);
// `address` and `port` as a socket address (IPv4 as AF_INET); returns its length.
unsigned SocketAddressOf(const IpAddress& address, std::uint16_t port, sockaddr_storage& storage);

// The peers whose word on a client's address is taken: the balancers in front of the service.
class TrustedProxies {
public:
    // Adds "ADDRESS/BITS" or a lone ADDRESS (all its bits); several may be given at once,
    // separated by commas. False, adding nothing, when one of them is not such a block or has
    // bits set past its prefix (a likely typing slip: 192.0.2.7/24 for 192.0.2.0/24).
    bool Add(std::string_view blocks);

    bool Empty() const { return blocks_.empty(); }
    bool Contains(const IpAddress& address) const;
    bool Contains(const sockaddr* address) const;

private:
    struct Block {
        IpAddress first;
        unsigned bits = 0; // of the 128
    };
    std::vector<Block> blocks_;
};

} // namespace service
