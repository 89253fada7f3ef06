#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace platform {

// Steps of one exchange, reported as they happen so the window can show them at once.
enum class ExchangeStep { SocketCreated, LookingUpHost, Connected };

enum class ExchangeOutcome {
    Completed,     // connected and sent; `reply` holds what arrived (possibly empty)
    SocketFailed,  // no socket could be created
    HostNotFound,  // the name did not resolve to an IPv4 address
    ConnectFailed, // refused, unreachable or timed out
};

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::SocketFailed;
    bool sentWhole = false;       // every byte of the block went out
    bool receiveTimedOut = false; // the receive deadline expired before the server closed
    bool connectionReset = false; // the server aborted the connection instead of closing it
    std::string reply;            // bytes received up to the first zero byte
};

struct ExchangeLimits {
    std::chrono::milliseconds connectTimeout{10000}; // also bounds sending the block
    std::chrono::milliseconds receiveTimeout{10000}; // for the whole reply, not per read
    std::size_t maxReply = 32768;
};

// One TCP exchange over IPv4: connect to host (an address by number, see ReadNumericHost, or a
// name looked up within the connect time-out), send the whole block, read until the server
// closes, `maxReply` bytes arrived or the receive time-out expires. The socket is closed on
// every path before returning. `onStep` may be empty.
ExchangeResult ExchangeOverTcp(const std::string& host, std::uint16_t port, std::span<const std::uint8_t> block,
                               const std::function<void(ExchangeStep)>& onStep, const ExchangeLimits& limits = {});

// Process-wide preparation for network use (a write to a closed connection must not end the
// process). False when it cannot be done.
bool StartSocketLibrary();

} // namespace platform
