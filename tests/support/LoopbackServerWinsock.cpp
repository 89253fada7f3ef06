// The scripted loopback server on Winsock. The POSIX version wakes on pipes; here the stop and
// release signals are flags that every wait looks at between short select() slices.
#include "support/LoopbackServer.h"

#include <winsock2.h>

#include <algorithm>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait goes without looking at the flags, so stop() and release() are noticed within
// about 10 ms.
constexpr auto kSlice = std::chrono::milliseconds(10);

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds `socket` to 127.0.0.1 and a port the system picks; returns that port, 0 on failure.
std::uint16_t BindEphemeral(SOCKET socket) {
    sockaddr_in address = LoopbackAddress(0);
    int length = sizeof address;
    // With port 0 in `address` the system chooses, so getsockname() has to write the chosen port
    // back before it can be returned.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// A connection that select() reported may be gone by the time it is used; a blocking call would
// then hang the thread where stop() cannot reach it.
bool MakeNonBlocking(SOCKET socket) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

bool WouldBlock() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

} // namespace

LoopbackServer::LoopbackServer(ConnectionScript script, std::chrono::milliseconds lifetime)
    : LoopbackServer(std::vector<ConnectionScript>{std::move(script)}, lifetime) {}

// The thread starts last, once scripts_, end_, listener_ and port_ are set, because run() reads
// them without a lock. After a failed set-up there is no thread and port_ is 0.
LoopbackServer::LoopbackServer(std::vector<ConnectionScript> scripts, std::chrono::milliseconds lifetime)
    : scripts_(std::move(scripts)), end_(Clock::now() + lifetime) {
    WSADATA data{};
    winsockStarted_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    listener_ = listener;
    const bool ready = winsockStarted_ && listener != INVALID_SOCKET && MakeNonBlocking(listener) &&
                       (port_ = BindEphemeral(listener)) != 0 && ::listen(listener, 16) == 0;
    if (!ready) {
        // listen() may fail after port_ was filled in, so it is cleared again.
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

// The thread is joined before the listener is closed, so run() never waits on a closed socket, and
// WSACleanup() comes after the last socket call.
LoopbackServer::~LoopbackServer() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ != kNoSocket) {
        ::closesocket(listener_);
    }
    if (winsockStarted_) {
        ::WSACleanup();
    }
}

// Counts finished connections, since received_ grows only in finishConnection(). Those that ended
// before the call count too; false means `limit` passed first.
bool LoopbackServer::waitForConnections(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

std::vector<std::string> LoopbackServer::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

void LoopbackServer::release() {
    released_ = true;
}

// Only raises the flag; the thread ends later, at its next look, and the destructor is what waits
// for it.
void LoopbackServer::stop() {
    stopped_ = true;
}

// With no socket (kNoSocket) and Event::Released it waits for release(); with no socket and any
// other event it is a plain bounded sleep.
LoopbackServer::Wait LoopbackServer::waitFor(Socket socket, Event event, Clock::time_point deadline) const {
    // No wait outlasts the server: a 2 s wait begun 500 ms before end_ times out after 500 ms.
    deadline = std::min(deadline, end_);
    for (;;) {
        if (stopped_) {
            return Wait::Stopped;
        }
        // The flag is not used up here, so a release() made before the hold begins lets it pass at
        // once.
        if (event == Event::Released && released_) {
            return Wait::Ready;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return Wait::TimedOut;
        }
        const auto slice = std::min<Clock::duration>(kSlice, deadline - now);
        if (socket == kNoSocket || event == Event::Released) {
            std::this_thread::sleep_for(slice);
            continue;
        }
        // Rounded up, because a remainder of 300 ns cut to 0 would make select() return at once
        // and the loop spin. A slice is at most 10000 microseconds, so the seconds field can stay
        // 0.
        const auto micros = std::chrono::ceil<std::chrono::microseconds>(slice).count();
        timeval timeout{0, static_cast<long>(micros)};
        // select() overwrites the set, so it is filled anew on each turn.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(static_cast<SOCKET>(socket), &ready);
        const bool reading = event == Event::Readable;
        const int count = ::select(0, reading ? &ready : nullptr, reading ? nullptr : &ready, nullptr, &timeout);
        if (count > 0) {
            return Wait::Ready;
        }
        // A failed select() is reported as a stop, which ends the accept loop or the script being
        // played.
        if (count < 0) {
            return Wait::Stopped;
        }
    }
}

void LoopbackServer::run() {
    // Connections are served one after another on this thread; a second client waits in the listen
    // queue until serve() returns.
    while (waitFor(listener_, Event::Readable, end_) == Wait::Ready) {
        const SOCKET connection = ::accept(listener_, nullptr, nullptr);
        if (connection != INVALID_SOCKET) {
            MakeNonBlocking(connection);
            serve(connection);
        } else if (!WouldBlock()) {
            // Waits one slice after a real accept() error, so that a lasting one does not keep the
            // loop spinning.
            waitFor(kNoSocket, Event::Readable, Clock::now() + kSlice);
        }
    }
}

void LoopbackServer::serve(Socket connection) {
    std::string received;
    bool closed = false;
    // The last script repeats for further clients: with two scripts, connections 1, 2, 3 and 4
    // play scripts 0, 1, 1 and 1. The list needs at least one script.
    const ConnectionScript& script = scripts_.at(std::min(served_++, scripts_.size() - 1));
    for (const auto& step : script.steps()) {
        if (!playStep(connection, step, received, closed)) {
            break;
        }
    }
    // A Reset step has already closed the handle, and closing it twice could hit a socket that has
    // since been given the same value.
    if (!closed) {
        ::closesocket(connection);
    }
    // Recorded after the close and even when a step failed, so each served connection adds one
    // entry, possibly empty, in the order served.
    finishConnection(std::move(received));
}

// Returns true when the script should go on to its next step, false when serve() should end the
// connection.
bool LoopbackServer::playStep(Socket connection, const ConnectionScript::Step& step, std::string& received,
                              bool& closed) {
    using Kind = ConnectionScript::Kind;
    switch (step.kind) {
    case Kind::Read:
        return readInto(connection, step, received);
    case Kind::Send:
        return sendAll(connection, step.bytes);
    case Kind::Pause:
        // Running out of time is the success here; a stop ends the script instead.
        return waitFor(kNoSocket, Event::Readable, Clock::now() + step.time) == Wait::TimedOut;
    case Kind::CloseSending:
        return ::shutdown(connection, SD_SEND) == 0;
    case Kind::HoldUntilReleased:
        return waitFor(kNoSocket, Event::Released, end_) == Wait::Ready;
    case Kind::StaySilent:
        waitFor(kNoSocket, Event::Readable, end_);
        return false;
    case Kind::Reset: {
        // Lingering for zero seconds makes closesocket() drop unsent data and send a reset instead
        // of an orderly close.
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        ::closesocket(connection);
        closed = true;
        return false;
    }
    }
    return false;
}

bool LoopbackServer::readInto(Socket connection, const ConnectionScript::Step& step, std::string& received) {
    // One deadline covers the whole step, however many pieces the bytes arrive in.
    const auto deadline = Clock::now() + step.time;
    std::size_t got = 0;
    char chunk[4096];
    while (got < step.count) {
        const Wait wait = waitFor(connection, Event::Readable, deadline);
        if (wait != Wait::Ready) {
            // Running out of time does not end the script: the next step plays with whatever has
            // arrived.
            return wait == Wait::TimedOut;
        }
        // Never asks for more than the step still wants, leaving the rest for a later read: a
        // count of 5000 asks for 4096 bytes, then at most 904.
        const int wanted = static_cast<int>(std::min(sizeof chunk, step.count - got));
        const int count = ::recv(connection, chunk, wanted, 0);
        if (count > 0) {
            received.append(chunk, static_cast<std::size_t>(count));
            got += static_cast<std::size_t>(count);
        } else if (count == 0) {
            return true; // the client closed its side; later steps may still send
        } else if (!WouldBlock()) {
            return false;
        }
    }
    return true;
}

bool LoopbackServer::sendAll(Socket connection, const std::string& bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes; `sent` marks where the next call goes on. The
        // deadline matters only once the socket's buffer is full.
        const int count = ::send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && WouldBlock()) {
            if (waitFor(connection, Event::Writable, deadline) != Wait::Ready) {
                return false;
            }
        } else {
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
    // Notified after the lock is released, so the woken test can take the mutex at once.
    finished_.notify_all();
}

// Nothing ever listens on the port, so connecting to it is refused unless another program takes it
// meanwhile. Winsock counts its starts, so this pair leaves a running server's own start in place.
std::uint16_t UnusedLoopbackPort() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 0;
    }
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = socket == INVALID_SOCKET ? 0 : BindEphemeral(socket);
    if (socket != INVALID_SOCKET) {
        ::closesocket(socket);
    }
    ::WSACleanup();
    return port;
}

} // namespace testsupport
