#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Binds `fd` to 127.0.0.1 and a port the system picks; returns that port, 0 on failure.
std::uint16_t BindEphemeral(int fd) {
    const sockaddr_in address = LoopbackAddress(0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 0;
    }
    return BoundPort(fd);
}

} // namespace

LoopbackServer::LoopbackServer(ConnectionScript script, std::chrono::milliseconds lifetime)
    : LoopbackServer(std::vector<ConnectionScript>{std::move(script)}, lifetime) {}

LoopbackServer::LoopbackServer(std::vector<ConnectionScript> scripts, std::chrono::milliseconds lifetime)
    : scripts_(std::move(scripts)), end_(Clock::now() + lifetime) {
    const bool ready = ::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) == 0 &&
                       ::pipe2(releasePipe_, O_CLOEXEC | O_NONBLOCK) == 0 &&
                       (listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0 &&
                       (port_ = BindEphemeral(listener_)) != 0 && ::listen(listener_, 16) == 0;
    if (!ready) {
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    CloseIfOpen(listener_);
    for (int* pipe : {stopPipe_, releasePipe_}) {
        CloseIfOpen(pipe[0]);
        CloseIfOpen(pipe[1]);
    }
}

bool LoopbackServer::waitForConnections(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

std::vector<std::string> LoopbackServer::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

// Both signals are a byte left unread in a pipe, so every later wait sees them too.
void LoopbackServer::release() {
    if (releasePipe_[1] >= 0) {
        [[maybe_unused]] const auto written = ::write(releasePipe_[1], "r", 1);
    }
}

void LoopbackServer::stop() {
    if (stopPipe_[1] >= 0) {
        [[maybe_unused]] const auto written = ::write(stopPipe_[1], "s", 1);
    }
}

LoopbackServer::Wait LoopbackServer::waitFor(int fd, short events, Clock::time_point deadline) const {
    deadline = std::min(deadline, end_);
    for (;;) {
        // A negative descriptor is ignored by poll(), which makes a plain bounded sleep.
        pollfd entries[2] = {{stopPipe_[0], POLLIN, 0}, {fd, events, 0}};
        const int ready = ::poll(entries, 2, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || entries[0].revents != 0) {
            return Wait::Stopped;
        }
        return ready == 0 ? Wait::TimedOut : Wait::Ready;
    }
}

void LoopbackServer::run() {
    while (waitFor(listener_, POLLIN, end_) == Wait::Ready) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            serve(connection);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            // Out of descriptors or similar: back off instead of spinning.
            waitFor(-1, 0, Clock::now() + std::chrono::milliseconds(10));
        }
    }
}

void LoopbackServer::serve(int connection) {
    std::string received;
    bool closed = false;
    const ConnectionScript& script = scripts_.at(std::min(served_++, scripts_.size() - 1));
    for (const auto& step : script.steps()) {
        if (!playStep(connection, step, received, closed)) {
            break;
        }
    }
    if (!closed) {
        ::close(connection);
    }
    finishConnection(std::move(received));
}

// False when the script cannot go on: the server is stopping, the client is gone or the
// connection was already closed.
bool LoopbackServer::playStep(int connection, const ConnectionScript::Step& step, std::string& received, bool& closed) {
    using Kind = ConnectionScript::Kind;
    switch (step.kind) {
    case Kind::Read:
        return readInto(connection, step, received);
    case Kind::Send:
        return sendAll(connection, step.bytes);
    case Kind::Pause:
        return waitFor(-1, 0, Clock::now() + step.time) == Wait::TimedOut;
    case Kind::CloseSending:
        return ::shutdown(connection, SHUT_WR) == 0;
    case Kind::HoldUntilReleased:
        return waitFor(releasePipe_[0], POLLIN, end_) == Wait::Ready;
    case Kind::StaySilent:
        waitFor(-1, 0, end_);
        return false;
    case Kind::Reset: {
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(connection);
        closed = true;
        return false;
    }
    }
    return false;
}

bool LoopbackServer::readInto(int connection, const ConnectionScript::Step& step, std::string& received) {
    const auto deadline = Clock::now() + step.time;
    std::size_t got = 0;
    char chunk[4096];
    while (got < step.count) {
        const Wait wait = waitFor(connection, POLLIN, deadline);
        if (wait != Wait::Ready) {
            return wait == Wait::TimedOut;
        }
        const ssize_t count = ::recv(connection, chunk, std::min(sizeof chunk, step.count - got), 0);
        if (count > 0) {
            received.append(chunk, static_cast<std::size_t>(count));
            got += static_cast<std::size_t>(count);
        } else if (count == 0) {
            return true; // the client closed its side; later steps may still send
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
    }
    return true;
}

bool LoopbackServer::sendAll(int connection, const std::string& bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(connection, POLLOUT, deadline) != Wait::Ready) {
                return false;
            }
        } else if (count >= 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void LoopbackServer::finishConnection(std::string received) {
    {
        const std::lock_guard lock(mutex_);
        received_.push_back(std::move(received));
    }
    finished_.notify_all();
}

std::uint16_t UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    const std::uint16_t port = BindEphemeral(fd);
    ::close(fd);
    return port;
}

} // namespace testsupport
