#pragma once

#include "platform/SocketHandle.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The few socket calls the exchange makes, one small file of them per system (posix/,
// windows/): the exchange's sequence itself is written once, over these.
namespace platform::sockets {

using Clock = std::chrono::steady_clock;
using Socket = SocketHandle::Socket;

// Holds the socket library in use for as long as it lives (Winsock's start-up and clean-up;
// nothing on POSIX). Made before the socket, so it ends after the socket is closed.
class LibraryUse {
public:
    LibraryUse();
    ~LibraryUse();
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;

private:
    [[maybe_unused]] bool started_ = false; // used on Windows only
};

// A non-blocking IPv4 stream socket that a process started later does not inherit (where the
// system can say so); invalid when none could be made.
SocketHandle OpenStreamSocket();

// Looks `host` up to an IPv4 address; runs on a thread of its own (see LookUpWithin), which
// may outlive the exchange that asked.
std::optional<std::uint32_t> ResolveHost(const std::string& host);

enum class Wait { Ready, TimedOut, Failed };
enum class Until { Connected, Writable, Readable };

// Waits until `socket` has connected, can take more bytes or has bytes (or an end) to read, or
// the deadline passes. A connection attempt that failed is Failed.
Wait WaitUntil(Socket socket, Until until, Clock::time_point deadline);

enum class Connecting { Done, InProgress, Failed };
Connecting StartConnect(Socket socket, std::uint32_t host, std::uint16_t port);
// After a wait that said Ready: whether the connection attempt succeeded.
bool ConnectSucceeded(Socket socket);

// What one send or receive did. `moved` bytes went (or came) when the step is Moved.
enum class Step { Moved, WouldBlock, Interrupted, Ended, Reset, Failed };
struct Transfer {
    Step step = Step::Failed;
    std::size_t moved = 0;
};

// Sends part of the bytes; a peer that has gone away is Failed, never the end of the process.
Transfer Send(Socket socket, const std::uint8_t* data, std::size_t size);
// Ended when the peer closed in order, Reset when it aborted the connection.
Transfer Receive(Socket socket, char* buffer, std::size_t size);

} // namespace platform::sockets
