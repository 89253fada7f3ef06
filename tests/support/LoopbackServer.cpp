/*
 * Plays scripted conversations with TCP clients on one background thread. The thread accepts a
 * connection, picks its script, plays it step by step and then stores the bytes received for the
 * test to read. Waiting goes through waitFor, which watches the deadline, the server's lifetime
 * and the stop flag together. The mutex guards the two flags and the received list, which the
 * test's thread shares; the script counter and the open connection belong to the server thread.
 */
#include "support/LoopbackServer.h"

#include <algorithm>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using loopback::kNoSocket;
using loopback::Outcome;
using loopback::Readiness;

// How often a wait on a socket looks whether the server was stopped meanwhile.
constexpr auto kSlice = std::chrono::milliseconds(10);

} // namespace

LoopbackServer::LoopbackServer(ConnectionScript script, std::chrono::milliseconds lifetime)
    : LoopbackServer(std::vector<ConnectionScript>{std::move(script)}, lifetime) {}

LoopbackServer::LoopbackServer(std::vector<ConnectionScript> scripts, std::chrono::milliseconds lifetime)
    : scripts_(std::move(scripts)), end_(Clock::now() + lifetime) {
    socketsStarted_ = loopback::StartSockets();
    if (socketsStarted_) {
        // OpenListener also sets port_, which is what listening() goes by.
        listener_ = loopback::OpenListener(port_);
    }
    if (listener_ == kNoSocket) {
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    // The thread has to be gone before its listener is closed, and the socket library is let go
    // last.
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ != kNoSocket) {
        loopback::Close(listener_);
    }
    if (socketsStarted_) {
        loopback::StopSockets();
    }
}

bool LoopbackServer::waitForConnections(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The list only grows, so a count reached earlier returns at once.
    return finished_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

std::vector<std::string> LoopbackServer::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

// Both signals stay set, so every later wait sees them too.
void LoopbackServer::release() {
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
    }
    signalled_.notify_all();
}

void LoopbackServer::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    signalled_.notify_all();
}

LoopbackServer::Wait LoopbackServer::waitFor(Socket socket, Event event, Clock::time_point deadline) {
    // end_ caps every wait, so no script can outlast the server's lifetime by waiting.
    deadline = std::min(deadline, end_);
    const bool forRelease = event == Event::Released;
    if (socket == kNoSocket) {
        std::unique_lock lock(mutex_);
        signalled_.wait_until(lock, deadline, [&] { return stopped_ || (forRelease && released_); });
        // Stopping wins when both flags are set.
        if (stopped_) {
            return Wait::Stopped;
        }
        return forRelease && released_ ? Wait::Ready : Wait::TimedOut;
    }
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (stopped_) {
                return Wait::Stopped;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return Wait::TimedOut;
        }
        // Rounded up, because 0.3 ms left would otherwise become a wait of 0 and the loop would
        // spin until the deadline.
        const auto slice = std::min(kSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        switch (loopback::WaitReady(socket, event == Event::Writable, slice)) {
        case Readiness::Ready:
            return Wait::Ready;
        case Readiness::Failed:
            // A broken socket ends the script just as a stop does.
            return Wait::Stopped;
        case Readiness::NotYet:
            break;
        }
    }
}

void LoopbackServer::run() {
    while (waitFor(listener_, Event::Readable, end_) == Wait::Ready) {
        Socket connection = kNoSocket;
        // An outcome other than Done or Failed just leads back to the wait.
        const Outcome accepted = loopback::Accept(listener_, connection);
        if (accepted == Outcome::Done) {
            serve(connection);
        } else if (accepted == Outcome::Failed) {
            // Out of descriptors or similar: back off instead of spinning.
            waitFor(kNoSocket, Event::Readable, Clock::now() + kSlice);
        }
    }
}

void LoopbackServer::serve(Socket connection) {
    std::string received;
    bool closed = false;
    // With two scripts, connections 0, 1 and 2 play scripts 0, 1 and 1.
    const ConnectionScript& script = scripts_.at(std::min(served_++, scripts_.size() - 1));
    for (const auto& step : script.steps()) {
        if (!playStep(connection, step, received, closed)) {
            break;
        }
    }
    if (!closed) {
        loopback::Close(connection);
    }
    // Reported only after the close, so waitForConnections counts connections that are really
    // over.
    finishConnection(std::move(received));
}

// False when the script cannot go on: the server is stopping, the client is gone or the
// connection was already closed.
bool LoopbackServer::playStep(Socket connection, const ConnectionScript::Step& step, std::string& received,
                              bool& closed) {
    using Kind = ConnectionScript::Kind;
    switch (step.kind) {
    case Kind::Read:
        return readInto(connection, step, received);
    case Kind::Send:
        return sendAll(connection, step.bytes);
    case Kind::Pause:
        // Running out of time is the success here; only a stop makes the step fail.
        return waitFor(kNoSocket, Event::Readable, Clock::now() + step.time) == Wait::TimedOut;
    case Kind::CloseSending:
        return loopback::CloseSending(connection);
    case Kind::HoldUntilReleased:
        return waitFor(kNoSocket, Event::Released, end_) == Wait::Ready;
    case Kind::StaySilent:
        waitFor(kNoSocket, Event::Readable, end_);
        return false;
    case Kind::Reset:
        loopback::Reset(connection);
        // Keeps serve from closing the same socket a second time.
        closed = true;
        return false;
    }
    return false;
}

bool LoopbackServer::readInto(Socket connection, const ConnectionScript::Step& step, std::string& received) {
    const auto deadline = Clock::now() + step.time;
    std::size_t got = 0;
    char chunk[4096];
    while (got < step.count) {
        const Wait wait = waitFor(connection, Event::Readable, deadline);
        if (wait != Wait::Ready) {
            // Too few bytes by the deadline is no failure: the script goes on with what came.
            return wait == Wait::TimedOut;
        }
        std::size_t count = 0;
        // Never asks for more than the step wants, so that later bytes stay for the next Read
        // step. A step of 5000 asks for 4096 at most, and then for 904 if all of those came.
        const Outcome outcome = loopback::Receive(connection, chunk, std::min(sizeof chunk, step.count - got), count);
        if (outcome == Outcome::Failed) {
            return false;
        }
        if (outcome == Outcome::Done) {
            if (count == 0) {
                return true; // the client closed its side; later steps may still send
            }
            received.append(chunk, count);
            got += count;
        }
    }
    return true;
}

bool LoopbackServer::sendAll(Socket connection, const std::string& bytes) {
    // One limit for the whole text, looked at only when the socket cannot take more at once.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::size_t count = 0;
        const Outcome outcome = loopback::Send(connection, bytes.data() + sent, bytes.size() - sent, count);
        // A send that takes nothing would repeat forever, so it counts as a failure.
        if (outcome == Outcome::Failed || (outcome == Outcome::Done && count == 0)) {
            return false;
        }
        if (outcome == Outcome::Done) {
            sent += count;
        } else if (waitFor(connection, Event::Writable, deadline) != Wait::Ready) {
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
    return loopback::FreePort();
}

} // namespace testsupport
