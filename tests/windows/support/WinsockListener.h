#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstdint>

namespace wintest {

// A listening socket on 127.0.0.1 and a port the system picks, which never accepts: a client's
// connection completes in its backlog and then waits without an answer.
class WinsockListener {
public:
    WinsockListener();
    ~WinsockListener();
    WinsockListener(const WinsockListener&) = delete;
    WinsockListener& operator=(const WinsockListener&) = delete;

    [[nodiscard]] bool listening() const { return port_ != 0; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // True once a connection waits to be accepted, false when none came within `limit`.
    bool waitForPendingConnection(std::chrono::milliseconds limit) const;

private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

} // namespace wintest
