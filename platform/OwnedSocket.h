#pragma once

#include <utility>

namespace platform {

// Owns one socket and closes it when it goes out of scope, so every early return of a network
// routine leaves nothing open. `System` names the socket type, the value that is no socket and
// how a socket is closed (posix/SocketHandle.h, windows/SocketHandle.h).
template <class System> class OwnedSocket {
public:
    using Socket = typename System::Socket;

    OwnedSocket() = default;
    explicit OwnedSocket(Socket socket) noexcept : socket_(socket) {}
    ~OwnedSocket() { reset(); }

    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, System::kNoSocket)) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept {
        if (this != &other) {
            reset();
            socket_ = std::exchange(other.socket_, System::kNoSocket);
        }
        return *this;
    }

    [[nodiscard]] Socket get() const noexcept { return socket_; }
    [[nodiscard]] bool valid() const noexcept { return socket_ != System::kNoSocket; }

    void reset() noexcept {
        if (valid()) {
            System::Close(socket_);
            socket_ = System::kNoSocket;
        }
    }

private:
    Socket socket_ = System::kNoSocket;
};

} // namespace platform
