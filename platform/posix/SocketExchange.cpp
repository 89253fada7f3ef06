#include "platform/SocketExchange.h"

#include "platform/HostLookUp.h"
#include "platform/NumericHost.h"
#include "platform/posix/SocketHandle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

void Report(const std::function<void(ExchangeStep)>& onStep, ExchangeStep step) {
    if (onStep) {
        onStep(step);
    }
}

int MillisecondsUntil(Clock::time_point deadline) {
    // Rounded up so a wait never ends just before the deadline and spins on a zero time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

enum class Wait { Ready, TimedOut, Failed };

// Waits until `fd` is ready for `events` or the deadline passes. Readiness includes error and
// hang-up: the call that follows reports what happened.
Wait WaitUntilReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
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

std::optional<std::uint32_t> LookUpHost(const std::string& host, std::chrono::milliseconds timeout) {
    return LookUpWithin([host] { return ResolveIPv4(host); }, timeout);
}

bool ConnectWithin(int fd, std::uint32_t host, std::uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    const auto deadline = Clock::now() + timeout;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // After EINTR the connection attempt goes on in the background, like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
        return false;
    }
    if (WaitUntilReady(fd, POLLOUT, deadline) != Wait::Ready) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool SendWhole(int fd, std::span<const std::uint8_t> block, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < block.size()) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE here instead of ending the process.
        const ssize_t count = ::send(fd, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitUntilReady(fd, POLLOUT, deadline) != Wait::Ready) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the server closes, an error, `maxReply` bytes or the deadline. Whatever arrived
// before a reset or the deadline is kept.
void ReceiveReply(int fd, Clock::time_point deadline, std::size_t maxReply, ExchangeResult& result) {
    std::string& reply = result.reply;
    char chunk[4096];
    while (reply.size() < maxReply) {
        const std::size_t wanted = std::min(sizeof chunk, maxReply - reply.size());
        const ssize_t count = ::recv(fd, chunk, wanted, 0);
        if (count > 0) {
            reply.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const Wait wait = WaitUntilReady(fd, POLLIN, deadline);
            if (wait != Wait::Ready) {
                result.receiveTimedOut = wait == Wait::TimedOut;
                break;
            }
        } else {
            result.connectionReset = errno == ECONNRESET;
            break;
        }
    }
    // The servers end their text with a zero; anything after it is padding.
    if (const auto zero = reply.find('\0'); zero != std::string::npos) {
        reply.resize(zero);
    }
}

} // namespace

ExchangeResult ExchangeOverTcp(const std::string& host, std::uint16_t port, std::span<const std::uint8_t> block,
                               const std::function<void(ExchangeStep)>& onStep, const ExchangeLimits& limits) {
    ExchangeResult result;
    // Non-blocking from the start: every wait below goes through poll() with a deadline.
    const SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        result.outcome = ExchangeOutcome::SocketFailed;
        return result;
    }
    Report(onStep, ExchangeStep::SocketCreated);

    std::optional<std::uint32_t> address = ReadNumericHost(host);
    if (!address) {
        Report(onStep, ExchangeStep::LookingUpHost);
        address = LookUpHost(host, limits.connectTimeout);
        if (!address) {
            result.outcome = ExchangeOutcome::HostNotFound;
            return result;
        }
    }

    if (!ConnectWithin(socket.get(), *address, port, limits.connectTimeout)) {
        result.outcome = ExchangeOutcome::ConnectFailed;
        return result;
    }
    result.outcome = ExchangeOutcome::Completed;
    Report(onStep, ExchangeStep::Connected);

    result.sentWhole = SendWhole(socket.get(), block, Clock::now() + limits.connectTimeout);
    // Even a partly sent request may have drawn an answer (or an error text) worth showing.
    ReceiveReply(socket.get(), Clock::now() + limits.receiveTimeout, limits.maxReply, result);
    return result;
}

bool StartSocketLibrary() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

} // namespace platform
