/*
 * Carries out the loopback server's socket calls with POSIX descriptors. Each call makes one
 * attempt and turns its result and errno into an Outcome or Readiness, leaving repeats and
 * deadlines to the caller. Listeners and accepted connections are non-blocking, so a caller that
 * gets WouldBlock can wait in WaitReady and try again.
 */
#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport::loopback {
namespace {

int Fd(Socket socket) {
    return static_cast<int>(socket);
}

// Reads errno, so it must come straight after the failed call. An interrupted call counts as one
// to repeat, not as a failure.
bool Retry() {
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
}

// Binds `fd` to 127.0.0.1 and a port the system picks; returns that port, 0 on failure.
std::uint16_t BindEphemeral(int fd) {
    // Zeroed, so the port is 0 and bind() chooses a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

} // namespace

bool StartSockets() {
    return true;
}

void StopSockets() {}

Socket OpenListener(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    port = BindEphemeral(fd);
    // BindEphemeral's 0 means failure; either failure closes the descriptor and leaves `port` at
    // 0.
    if (port == 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        port = 0;
        return kNoSocket;
    }
    return static_cast<Socket>(fd);
}

std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    // The port is bound but never listened on, so once closed it refuses connections until
    // something else takes it.
    const std::uint16_t port = BindEphemeral(fd);
    ::close(fd);
    return port;
}

Outcome Accept(Socket listener, Socket& connection) {
    const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        connection = static_cast<Socket>(fd);
        return Outcome::Done;
    }
    // A connection the client gave up before it was taken is no failure of the listener.
    return Retry() || errno == ECONNABORTED ? Outcome::WouldBlock : Outcome::Failed;
}

Outcome Receive(Socket connection, char* buffer, std::size_t size, std::size_t& count) {
    const ssize_t got = ::recv(Fd(connection), buffer, size, 0);
    if (got >= 0) {
        count = static_cast<std::size_t>(got);
        return Outcome::Done;
    }
    return Retry() ? Outcome::WouldBlock : Outcome::Failed;
}

Outcome Send(Socket connection, const char* bytes, std::size_t size, std::size_t& count) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and by default end
    // the test process; this way it comes back as Failed.
    const ssize_t sent = ::send(Fd(connection), bytes, size, MSG_NOSIGNAL);
    if (sent >= 0) {
        count = static_cast<std::size_t>(sent);
        return Outcome::Done;
    }
    return Retry() ? Outcome::WouldBlock : Outcome::Failed;
}

Readiness WaitReady(Socket socket, bool forWriting, std::chrono::milliseconds slice) {
    pollfd entry{Fd(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
    if (ready < 0) {
        return errno == EINTR ? Readiness::NotYet : Readiness::Failed;
    }
    // poll() also reports hang-ups and errors as ready, and the next Receive or Send then finds
    // out which it was.
    return ready == 0 ? Readiness::NotYet : Readiness::Ready;
}

bool CloseSending(Socket connection) {
    return ::shutdown(Fd(connection), SHUT_WR) == 0;
}

void Reset(Socket connection) {
    // Lingering for zero seconds makes close() discard unsent data and send a reset.
    const linger abort{1, 0};
    ::setsockopt(Fd(connection), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(Fd(connection));
}

void Close(Socket socket) {
    ::close(Fd(socket));
}

} // namespace testsupport::loopback
