/*
 * Carries out the loopback server's socket calls with Winsock. Each call makes one attempt and
 * turns its result and WSAGetLastError() into an Outcome or Readiness, leaving repeats and
 * deadlines to the caller. StartSockets has to succeed before a listener is opened, and
 * StopSockets belongs after the last socket is closed; FreePort alone brings its own pair.
 */
#include "support/LoopbackSockets.h"

#include <winsock2.h>

namespace testsupport::loopback {
namespace {

SOCKET Handle(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Must come straight after the failed call, before another Winsock call can replace the error.
bool WouldBlock() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

bool MakeNonBlocking(SOCKET socket) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Binds `socket` to 127.0.0.1 and a port the system picks; returns that port, 0 on failure.
std::uint16_t BindEphemeral(SOCKET socket) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

} // namespace

bool StartSockets() {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() {
    ::WSACleanup();
}

Socket OpenListener(std::uint16_t& port) {
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) {
        return kNoSocket;
    }
    // A socket that cannot be made non-blocking gets port 0 and so takes the same failure path as
    // a failed bind.
    port = MakeNonBlocking(socket) ? BindEphemeral(socket) : 0;
    if (port == 0 || ::listen(socket, 16) != 0) {
        ::closesocket(socket);
        port = 0;
        return kNoSocket;
    }
    return static_cast<Socket>(socket);
}

std::uint16_t FreePort() {
    // Starts Winsock itself so that it works with no server running; starts are counted, so the
    // matching stop does not end anyone else's use.
    if (!StartSockets()) {
        return 0;
    }
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = socket == INVALID_SOCKET ? 0 : BindEphemeral(socket);
    if (socket != INVALID_SOCKET) {
        ::closesocket(socket);
    }
    StopSockets();
    return port;
}

Outcome Accept(Socket listener, Socket& connection) {
    const SOCKET socket = ::accept(Handle(listener), nullptr, nullptr);
    if (socket == INVALID_SOCKET) {
        return WouldBlock() ? Outcome::WouldBlock : Outcome::Failed;
    }
    MakeNonBlocking(socket);
    connection = static_cast<Socket>(socket);
    return Outcome::Done;
}

// `count` is written only when the result is Done. Winsock takes an int length, so `size` must fit
// in one.
Outcome Receive(Socket connection, char* buffer, std::size_t size, std::size_t& count) {
    const int got = ::recv(Handle(connection), buffer, static_cast<int>(size), 0);
    if (got >= 0) {
        count = static_cast<std::size_t>(got);
        return Outcome::Done;
    }
    return WouldBlock() ? Outcome::WouldBlock : Outcome::Failed;
}

Outcome Send(Socket connection, const char* bytes, std::size_t size, std::size_t& count) {
    const int sent = ::send(Handle(connection), bytes, static_cast<int>(size), 0);
    if (sent >= 0) {
        count = static_cast<std::size_t>(sent);
        return Outcome::Done;
    }
    return WouldBlock() ? Outcome::WouldBlock : Outcome::Failed;
}

Readiness WaitReady(Socket socket, bool forWriting, std::chrono::milliseconds slice) {
    // The whole slice goes into the microseconds field, 10 ms as 10000, so it has to stay below
    // one second.
    timeval timeout{0, static_cast<long>(std::chrono::microseconds(slice).count())};
    // select() leaves only the ready sockets in the set, which is why it is built for each call.
    // Winsock ignores the first argument.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(Handle(socket), &ready);
    const int count = ::select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, nullptr, &timeout);
    if (count < 0) {
        return Readiness::Failed;
    }
    return count == 0 ? Readiness::NotYet : Readiness::Ready;
}

bool CloseSending(Socket connection) {
    return ::shutdown(Handle(connection), SD_SEND) == 0;
}

void Reset(Socket connection) {
    // Lingering for zero seconds makes closesocket() discard unsent data and send a reset.
    const linger abort{1, 0};
    ::setsockopt(Handle(connection), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    ::closesocket(Handle(connection));
}

void Close(Socket socket) {
    ::closesocket(Handle(socket));
}

} // namespace testsupport::loopback
