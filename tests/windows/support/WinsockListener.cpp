/*
 * Opens a loopback socket that listens but leaves clients in its backlog, where select can see
 * them. A failed step returns early with port_ still 0, which is what listening() tests.
 */
#include "support/WinsockListener.h"

namespace wintest {

WinsockListener::WinsockListener() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!started_ || socket_ == INVALID_SOCKET)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The zeroed address asks for port 0, so the number the system picked is known only from
    // getsockname after bind.
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
}

WinsockListener::~WinsockListener() {
    if (socket_ != INVALID_SOCKET)
        ::closesocket(socket_);
    if (started_)
        ::WSACleanup();
}

bool WinsockListener::waitForPendingConnection(std::chrono::milliseconds limit) const {
    fd_set pending;
    FD_ZERO(&pending);
    FD_SET(socket_, &pending);
    // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval timeout{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000};
    return ::select(0, &pending, nullptr, nullptr, &timeout) == 1;
}

} // namespace wintest
