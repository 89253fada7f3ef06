#include "platform/SocketExchange.h"

#include "platform/HostLookUp.h"
#include "platform/NumericHost.h"
#include "platform/windows/SocketHandle.h"
#include "platform/windows/SocketOpening.h"
#include "platform/windows/WinsockUse.h"

#include <winsock2.h>

#include <algorithm>
#include <optional>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

void Report(const std::function<void(ExchangeStep)>& onStep, ExchangeStep step) {
    if (onStep) {
        onStep(step);
    }
}

enum class Wait { Ready, TimedOut, Failed };
enum class Until { Connected, Writable, Readable };

// Waits with select() rather than WSAPoll(): WSAPoll does not report a refused connection on
// Windows before 10 version 2004, and the launcher runs on older systems too. A connection
// attempt that failed shows in the exception set.
Wait WaitUntil(SOCKET socket, Until until, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    const long long micros = std::max<long long>(left.count(), 0);
    timeval timeout{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    const bool reading = until == Until::Readable;
    fd_set* failedSet = until == Until::Connected ? &failed : nullptr;
    const int count = ::select(0, reading ? &ready : nullptr, reading ? nullptr : &ready, failedSet, &timeout);
    if (count == 0) {
        return Wait::TimedOut;
    }
    if (count < 0 || (failedSet && FD_ISSET(socket, failedSet))) {
        return Wait::Failed;
    }
    return Wait::Ready;
}

bool WouldBlock() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

std::optional<std::uint32_t> LookUpHost(const std::string& host, std::chrono::milliseconds timeout) {
    // The look-up may outlive the exchange that asked for it: it holds a use of its own.
    return LookUpWithin(
        [host] {
            const WinsockUse use;
            return ResolveIPv4(host);
        },
        timeout);
}

bool ConnectWithin(SOCKET socket, std::uint32_t host, std::uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    const auto deadline = Clock::now() + timeout;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    if (!WouldBlock() || WaitUntil(socket, Until::Connected, deadline) != Wait::Ready) {
        return false;
    }
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

bool SendWhole(SOCKET socket, std::span<const std::uint8_t> block, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < block.size()) {
        const int wanted = static_cast<int>(std::min<std::size_t>(block.size() - sent, 1 << 20));
        const int count = ::send(socket, reinterpret_cast<const char*>(block.data() + sent), wanted, 0);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count == SOCKET_ERROR && WouldBlock()) {
            if (WaitUntil(socket, Until::Writable, deadline) != Wait::Ready) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Whether a connection whose receive just ended (recv gave 0) was aborted by the peer. Windows
// reports a reset as the receive's error (WSAECONNRESET); Wine (8.0) reports it as an orderly end
// and shows the reset only as POLLERR beside POLLHUP, which an orderly end never sets.
bool EndedByReset(SOCKET socket) {
    WSAPOLLFD entry{socket, POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
}

// Reads until the server closes, an error, `maxReply` bytes or the deadline. Whatever arrived
// before a reset or the deadline is kept.
void ReceiveReply(SOCKET socket, Clock::time_point deadline, std::size_t maxReply, ExchangeResult& result) {
    std::string& reply = result.reply;
    char chunk[4096];
    while (reply.size() < maxReply) {
        const int wanted = static_cast<int>(std::min(sizeof chunk, maxReply - reply.size()));
        const int count = ::recv(socket, chunk, wanted, 0);
        if (count > 0) {
            reply.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0) {
            result.connectionReset = EndedByReset(socket);
            break;
        } else if (WouldBlock()) {
            const Wait wait = WaitUntil(socket, Until::Readable, deadline);
            if (wait != Wait::Ready) {
                result.receiveTimedOut = wait == Wait::TimedOut;
                break;
            }
        } else {
            result.connectionReset = ::WSAGetLastError() == WSAECONNRESET;
            break;
        }
    }
    // The servers end their text with a zero; anything after it is padding.
    if (const auto zero = reply.find('\0'); zero != std::string::npos) {
        reply.resize(zero);
    }
}

SOCKET SystemSocket(int family, int type, int protocol, DWORD flags) {
    return ::WSASocketW(family, type, protocol, nullptr, 0, flags);
}

windows::SocketOpener g_openSocket = &SystemSocket;

// Not inherited by the game the launcher starts later, where the system knows the flag: before
// Windows 7 SP1 (without its update) WSASocketW refuses it with WSAEINVAL. Without it the
// socket is inheritable, which is harmless here: the game is started with no handles passed on.
SOCKET OpenSocket() {
    const SOCKET socket = g_openSocket(AF_INET, SOCK_STREAM, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket != INVALID_SOCKET || ::WSAGetLastError() != WSAEINVAL) {
        return socket;
    }
    return g_openSocket(AF_INET, SOCK_STREAM, 0, 0);
}

bool MakeNonBlocking(SOCKET socket) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

} // namespace

void windows::SetSocketOpener(SocketOpener opener) {
    g_openSocket = opener != nullptr ? opener : &SystemSocket;
}

ExchangeResult ExchangeOverTcp(const std::string& host, std::uint16_t port, std::span<const std::uint8_t> block,
                               const std::function<void(ExchangeStep)>& onStep, const ExchangeLimits& limits) {
    ExchangeResult result;
    // Declared first so it ends last, after the socket is closed.
    const WinsockUse use;
    // Non-blocking from the start: every wait below goes through select() with a deadline.
    const SocketHandle socket(OpenSocket());
    if (!socket.valid() || !MakeNonBlocking(socket.get())) {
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

} // namespace platform
