#pragma once

#include "service/board/AddressGroup.h"
#include "service/http/TrustedProxies.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct sockaddr;

namespace service {

// The network a peer's connections are counted under: the /24 of an IPv4 address (also one
// written as IPv6), the /56 of an IPv6 address, the smallest block a provider hands one site.
// Empty for anything else.
std::string NetworkOf(const sockaddr* address);

// The exact address a peer's connections are counted under (IPv4 also when written as IPv6).
// Empty for anything but IPv4 and IPv6.
std::string AddressKeyOf(const sockaddr* address);

// Open connections per address or per network, against a cap. Safe to call from several threads.
class OpenConnections {
public:
    explicit OpenConnections(std::size_t cap) : cap_(cap) {}

    // Whether one more connection from `group` stays within the cap.
    bool Admits(const std::string& group) const;
    // Counts a connection from `group`; false when it is beyond the cap (it counts all the
    // same, until Remove).
    bool Add(const std::string& group);
    void Remove(const std::string& group);

private:
    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> open_;
};

} // namespace service
