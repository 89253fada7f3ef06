#pragma once

#include "support/LoopbackSockets.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What the server does with each connection it accepts, step by step. After the last step the
// connection is closed (unless a step already closed it).
class ConnectionScript {
public:
    enum class Kind { Read, Send, Pause, CloseSending, HoldUntilReleased, StaySilent, Reset };
    struct Step {
        Kind kind;
        std::string bytes;                 // Send
        std::size_t count = 0;             // Read: how many bytes to wait for
        std::chrono::milliseconds time{0}; // Read: give-up time; Pause: its length
    };

    // Reads until `bytes` more arrived, the client closed or `limit` passed; all is recorded.
    ConnectionScript& read(std::size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(2));
    ConnectionScript& readUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        return read(std::numeric_limits<std::size_t>::max(), limit);
    }
    ConnectionScript& send(std::string bytes);
    ConnectionScript& pause(std::chrono::milliseconds duration);
    // Half-close: the client sees the end of the reply while the server can still read.
    ConnectionScript& closeSending();
    // Waits until the test calls LoopbackServer::release().
    ConnectionScript& holdUntilReleased();
    // Keeps the connection open without a word until the server stops.
    ConnectionScript& staySilent();
    // Abortive close: the client gets a reset instead of an orderly end.
    ConnectionScript& reset();

    [[nodiscard]] const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

// A scripted TCP server on 127.0.0.1 and an ephemeral port, for tests of network code. One
// thread accepts connections one after the other and plays the same script on each, recording
// the exact bytes every client sent. Every wait is bounded (the thread ends by itself after
// `lifetime` at the latest), and the destructor stops the thread and closes every descriptor.
class LoopbackServer {
public:
    explicit LoopbackServer(ConnectionScript script, std::chrono::milliseconds lifetime = std::chrono::seconds(10));
    // Connection n plays scripts[n]; those after the last script play the last one again.
    explicit LoopbackServer(std::vector<ConnectionScript> scripts,
                            std::chrono::milliseconds lifetime = std::chrono::seconds(10));
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // False when the listening socket could not be set up; port() is then 0.
    [[nodiscard]] bool listening() const { return port_ != 0; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

    // Waits until `count` connections were played to the end and closed; false on time-out.
    bool waitForConnections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(3));
    // What each finished connection received, in the order they were accepted.
    [[nodiscard]] std::vector<std::string> received() const;
    // Lets connections waiting in a holdUntilReleased() step go on (now and later).
    void release();
    // Ends the server thread at once; also done by the destructor.
    void stop();

private:
    using Socket = loopback::Socket;
    enum class Wait { Ready, TimedOut, Stopped };
    enum class Event { Readable, Writable, Released };

    void run();
    void serve(Socket connection);
    bool playStep(Socket connection, const ConnectionScript::Step& step, std::string& received, bool& closed);
    bool readInto(Socket connection, const ConnectionScript::Step& step, std::string& received);
    bool sendAll(Socket connection, const std::string& bytes);
    // With no socket (kNoSocket) it waits for release() (Event::Released) or is a plain bounded
    // pause; either ends early when the server stops.
    Wait waitFor(Socket socket, Event event, std::chrono::steady_clock::time_point deadline);
    void finishConnection(std::string received);

    std::vector<ConnectionScript> scripts_; // not empty
    std::size_t served_ = 0;
    std::chrono::steady_clock::time_point end_;
    bool socketsStarted_ = false;
    Socket listener_ = loopback::kNoSocket;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::condition_variable signalled_; // stop() or release()
    bool stopped_ = false;
    bool released_ = false;
    std::vector<std::string> received_;
    std::thread thread_;
};

// A loopback port that was free a moment ago (bound, then closed): connecting to it is refused.
// 0 when no port could be bound.
std::uint16_t UnusedLoopbackPort();

} // namespace testsupport
