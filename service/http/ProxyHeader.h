#pragma once

#include "service/http/TrustedProxies.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace service {

// The PROXY protocol header a TCP balancer (HAProxy, nginx `stream` with proxy_protocol on)
// sends first on each connection, naming the client it took the connection from: version 1, a
// text line of at most 107 bytes ("PROXY TCP4 192.0.2.7 198.51.100.1 51234 80\r\n"), or version 2,
// 16 binary bytes after a 12-byte signature, then the addresses and any extensions.
//
// Nothing after the header may be read from the socket before the library gets it, so the
// header is read in steps, each no longer than what surely still belongs to it.
struct ProxyHeaderRead {
    enum class State {
        More,  // read `more` bytes (not more), then ask again
        Bad,   // not a header: close the connection
        Whole, // `length` bytes make the header
    };
    State state = State::Bad;
    std::size_t more = 0;
    std::size_t length = 0;
    // The client's address and port; nothing when the header names none (a balancer's own
    // health check: version 1 UNKNOWN, version 2 LOCAL or no TCP address): then the peer's.
    std::optional<IpAddress> source;
    std::uint16_t sourcePort = 0;
};

constexpr std::size_t kProxyV1Longest = 107;
// Extensions a balancer may add after a version 2 header's addresses (TLS details and the like);
// a longer header is refused rather than held.
constexpr std::size_t kProxyV2Longest = 16 + 4096;

// What the bytes read so far from a connection's start make.
ProxyHeaderRead ReadProxyHeader(std::string_view bytes);

} // namespace service
