#include "platform/SocketCalls.h"

#include "platform/HostLookUp.h"
#include "platform/Ipv4Address.h"
#include "platform/SocketExchange.h"
#include "platform/windows/SocketOpening.h"

#include <winsock2.h>

#include <algorithm>

namespace platform {
namespace {

SOCKET SystemSocket(int family, int type, int protocol, DWORD flags) {
    return ::WSASocketW(family, type, protocol, nullptr, 0, flags);
}

windows::SocketOpener g_openSocket = &SystemSocket;

bool MakeNonBlocking(SOCKET socket) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

sockets::Step StepOfError() {
    switch (::WSAGetLastError()) {
    case WSAEWOULDBLOCK:
        return sockets::Step::WouldBlock;
    case WSAECONNRESET:
        return sockets::Step::Reset;
    default:
        return sockets::Step::Failed;
    }
}

// Whether a connection whose receive just ended (recv gave 0) was aborted by the peer. Windows
// reports a reset as the receive's error (WSAECONNRESET); Wine (8.0) reports it as an orderly end
// and shows the reset only as POLLERR beside POLLHUP, which an orderly end never sets.
bool EndedByReset(SOCKET socket) {
    WSAPOLLFD entry{socket, POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
}

} // namespace

void windows::SetSocketOpener(SocketOpener opener) {
    g_openSocket = opener != nullptr ? opener : &SystemSocket;
}

namespace sockets {

// Version 2.0 for each exchange, nested inside the program's own use.
LibraryUse::LibraryUse() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 0), &data) == 0;
}

LibraryUse::~LibraryUse() {
    if (started_) {
        ::WSACleanup();
    }
}

// Not inherited by the game the launcher starts later, where the system knows the flag: before
// Windows 7 SP1 (without its update) WSASocketW refuses it with WSAEINVAL. Without it the
// socket is inheritable, which is harmless here: the game is started with no handles passed on.
SocketHandle OpenStreamSocket() {
    SocketHandle socket(g_openSocket(AF_INET, SOCK_STREAM, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket.valid() && ::WSAGetLastError() == WSAEINVAL) {
        socket = SocketHandle(g_openSocket(AF_INET, SOCK_STREAM, 0, 0));
    }
    if (socket.valid() && !MakeNonBlocking(socket.get())) {
        socket.reset();
    }
    return socket;
}

// The look-up may outlive the exchange that asked for it: it holds a use of its own.
std::optional<std::uint32_t> ResolveHost(const std::string& host) {
    const LibraryUse use;
    return ResolveIPv4(host);
}

// Waits with select() rather than WSAPoll(): WSAPoll does not report a refused connection on
// Windows before 10 version 2004, and the launcher runs on older systems too. A connection
// attempt that failed shows in the exception set.
Wait WaitUntil(Socket socket, Until until, Clock::time_point deadline) {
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

Connecting StartConnect(Socket socket, std::uint32_t host, std::uint16_t port) {
    const sockaddr_in address = Ipv4Address(host, port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return Connecting::Done;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? Connecting::InProgress : Connecting::Failed;
}

bool ConnectSucceeded(Socket socket) {
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

Transfer Send(Socket socket, const std::uint8_t* data, std::size_t size) {
    const int wanted = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int count = ::send(socket, reinterpret_cast<const char*>(data), wanted, 0);
    if (count > 0) {
        return {Step::Moved, static_cast<std::size_t>(count)};
    }
    return {count == 0 ? Step::Failed : StepOfError(), 0};
}

Transfer Receive(Socket socket, char* buffer, std::size_t size) {
    const int wanted = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int count = ::recv(socket, buffer, wanted, 0);
    if (count > 0) {
        return {Step::Moved, static_cast<std::size_t>(count)};
    }
    if (count == 0) {
        return {EndedByReset(socket) ? Step::Reset : Step::Ended, 0};
    }
    return {StepOfError(), 0};
}

} // namespace sockets

// The program's own use, held until it ends: version 1.1 asked for and required, as the
// sockets start-up of the toolkit does it.
bool StartSocketLibrary() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        return false;
    }
    if (data.wVersion != MAKEWORD(1, 1)) {
        ::WSACleanup();
        return false;
    }
    return true;
}

} // namespace platform
