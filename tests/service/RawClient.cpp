#include "RawClient.h"

#include "net/Requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace service::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever". With the deadline
// passed, poll still reports bytes that are already waiting.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the test process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void ReadUntilClosed(int fd, RawReply& reply, Clock::time_point deadline) {
    char buffer[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready == 0) {
            reply.timedOut = true;
            return;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A hang-up or socket error also wakes poll; recv then tells them apart, as 0 or as errno.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            reply.bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            reply.closedCleanly = true;
            return;
        } else if (errno != EINTR) {
            reply.error = errno;
            return;
        }
    }
}

// A socket with bounded sends, bound to `source`; -1 on failure. Any 127.0.0.x works on Linux
// without setting anything up.
int LoopbackSocket(const std::string& source, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Bounded like every other wait here: a server that never answers cannot hang the test.
    timeval sendTimeout{static_cast<time_t>(timeout.count() / 1000), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // The port stays 0, so the kernel picks a free one and several connections can share a source
    // address.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ConnectTo(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// On failure the socket is already closed, so the caller owns a descriptor only when the result is
// not -1.
int ConnectLoopback(std::uint16_t port, std::chrono::milliseconds timeout, const std::string& source) {
    const int fd = LoopbackSocket(source, timeout);
    if (fd >= 0 && !ConnectTo(fd, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The length of the first whole answer in `bytes`, or 0 while it is incomplete.
std::size_t WholeAnswer(const std::string& bytes) {
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return 0;
    }
    // Searching the head alone keeps body text from passing for a field.
    const std::string_view head(bytes.data(), headEnd);
    std::size_t body = 0;
    if (const auto field = head.find("Content-Length: "); field != std::string_view::npos) {
        // 16 is the length of "Content-Length: ". When the field ends the head, find gives npos
        // and substr stops at the end of the view.
        body = std::stoul(std::string(head.substr(field + 16, head.find("\r\n", field) - field - 16)));
    }
    // A 40-byte head with a 5-byte body makes 40 + 4 + 5 = 49; with 48 bytes received the answer
    // is still incomplete.
    const std::size_t whole = headEnd + 4 + body;
    return bytes.size() >= whole ? whole : 0;
}

} // namespace

KeptConnection::KeptConnection(std::uint16_t port, std::chrono::milliseconds timeout, const std::string& source)
    : timeout_(timeout) {
    fd_ = ConnectLoopback(port, timeout, source);
    connected_ = fd_ >= 0;
}

KeptConnection::~KeptConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool KeptConnection::Send(std::string_view bytes) {
    return fd_ >= 0 && SendAll(fd_, bytes);
}

std::string KeptConnection::ReadAnswer() {
    const auto deadline = Clock::now() + timeout_;
    char buffer[4096];
    while (fd_ >= 0 && WholeAnswer(received_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A time-out or failed poll counts as 0 bytes, just like a close: the result is empty and
        // any partial answer stays in received_.
        const ssize_t got = ready > 0 ? ::recv(fd_, buffer, sizeof buffer, 0) : 0;
        if (got <= 0) {
            return {};
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t whole = WholeAnswer(received_);
    std::string answer = received_.substr(0, whole);
    // Bytes beyond this answer belong to the next one and stay for the next call.
    received_.erase(0, whole);
    return answer;
}

bool KeptConnection::ClosedByServer(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    char buffer[4096];
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // Pending bytes must be drained first, since the close shows only after them.
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return true; // the end of the stream, or a reset
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    return false;
}

std::string PadToBlock(std::string request, std::size_t block) {
    // std::move is only a cast here: request is given up inside value_or, after net::PadToBlock
    // has read it.
    return net::PadToBlock(request, block).value_or(std::move(request));
}

RawReply RawExchange(std::uint16_t port, std::string_view block, const RawOptions& options) {
    RawReply reply;
    const int fd = LoopbackSocket(options.source, options.timeout);
    if (fd < 0) {
        return reply;
    }
    // Set before connecting, because TCP settles its window scaling in the handshake.
    if (options.receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    }
    // The pause and the read delay use up this time too.
    const auto deadline = Clock::now() + options.timeout;
    if (ConnectTo(fd, port)) {
        reply.connected = true;
        // With a 10-byte block, firstPart 4 sends 4 bytes and then 6; 0, or 10 and above, sends
        // all at once.
        const std::size_t first =
            options.firstPart > 0 && options.firstPart < block.size() ? options.firstPart : block.size();
        bool sent = SendAll(fd, block.substr(0, first));
        if (sent && first < block.size()) {
            std::this_thread::sleep_for(options.pause);
            sent = SendAll(fd, block.substr(first));
        }
        // Reading goes ahead even after a failed send, as the server may have replied or closed
        // early.
        std::this_thread::sleep_for(options.readDelay);
        ReadUntilClosed(fd, reply, deadline);
    }
    ::close(fd);
    return reply;
}

// Keeps the blank line; a reply without one comes back whole.
std::string HeadOf(const std::string& reply) {
    const auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? reply : reply.substr(0, end + 4);
}

std::string BodyOf(const std::string& reply) {
    const auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

} // namespace service::test
