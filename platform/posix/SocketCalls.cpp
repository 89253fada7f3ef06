#include "platform/SocketCalls.h"

#include "platform/HostLookUp.h"
#include "platform/Ipv4Address.h"
#include "platform/SocketExchange.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {
namespace sockets {
namespace {

int MillisecondsUntil(Clock::time_point deadline) {
    // Rounded up so a wait never ends just before the deadline and spins on a zero time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

Step StepOfError() {
    if (errno == EINTR) {
        return Step::Interrupted;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return Step::WouldBlock;
    }
    return errno == ECONNRESET ? Step::Reset : Step::Failed;
}

} // namespace

// Nothing to start: a write to a closed connection is kept from ending the process by
// MSG_NOSIGNAL on every send, and StartSocketLibrary covers the rest of the program.
LibraryUse::LibraryUse() = default;
LibraryUse::~LibraryUse() = default;

SocketHandle OpenStreamSocket() {
    return SocketHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

std::optional<std::uint32_t> ResolveHost(const std::string& host) {
    return ResolveIPv4(host);
}

// Readiness includes error and hang-up: the call that follows reports what happened.
Wait WaitUntil(Socket socket, Until until, Clock::time_point deadline) {
    const short events = until == Until::Readable ? POLLIN : POLLOUT;
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
        if (ready > 0) {
            return Wait::Ready;
        }
        if (ready == 0) {
            return Wait::TimedOut;
        }
        if (errno != EINTR) {
            return Wait::Failed;
        }
    }
}

Connecting StartConnect(Socket socket, std::uint32_t host, std::uint16_t port) {
    const sockaddr_in address = Ipv4Address(host, port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return Connecting::Done;
    }
    // After EINTR the connection attempt goes on in the background, like EINPROGRESS.
    return errno == EINPROGRESS || errno == EINTR ? Connecting::InProgress : Connecting::Failed;
}

bool ConnectSucceeded(Socket socket) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

Transfer Send(Socket socket, const std::uint8_t* data, std::size_t size) {
    // MSG_NOSIGNAL: a peer that has gone away gives EPIPE here instead of ending the process.
    const ssize_t count = ::send(socket, data, size, MSG_NOSIGNAL);
    if (count > 0) {
        return {Step::Moved, static_cast<std::size_t>(count)};
    }
    return {count == 0 ? Step::Failed : StepOfError(), 0};
}

Transfer Receive(Socket socket, char* buffer, std::size_t size) {
    const ssize_t count = ::recv(socket, buffer, size, 0);
    if (count > 0) {
        return {Step::Moved, static_cast<std::size_t>(count)};
    }
    return {count == 0 ? Step::Ended : StepOfError(), 0};
}

} // namespace sockets

bool StartSocketLibrary() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

} // namespace platform
