#pragma once

#include "service/board/AddressGroup.h"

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

// Open connections per network, against a cap. Safe to call from several threads.
class ConnectionsPerNetwork {
public:
    explicit ConnectionsPerNetwork(std::size_t cap) : cap_(cap) {}

    // Whether one more connection from `network` stays within the cap.
    bool Admits(const std::string& network) const;
    // Counts a connection from `network`; false when it is beyond the cap (it counts all the
    // same, until Remove).
    bool Add(const std::string& network);
    void Remove(const std::string& network);

private:
    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> open_;
};

} // namespace service
