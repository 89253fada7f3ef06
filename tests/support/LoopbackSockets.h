#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The few socket calls the scripted loopback server makes, one file per operating system
// (posix/, windows/), so that its script runs from one source.
namespace testsupport::loopback {

// A descriptor on POSIX, a SOCKET on Windows; both fit.
using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};

// Winsock must be started before any call and stopped as often; POSIX needs neither.
bool StartSockets();
void StopSockets();

// A non-blocking listener on 127.0.0.1 and a port the system picks (put in `port`).
Socket OpenListener(std::uint16_t& port);
// A port that was free a moment ago, 0 when none could be bound.
std::uint16_t FreePort();

enum class Outcome { Done, WouldBlock, Failed };
// A non-blocking connection in `connection` when Done.
Outcome Accept(Socket listener, Socket& connection);
// `count` is what moved when Done; 0 from Receive means the peer closed its side.
Outcome Receive(Socket connection, char* buffer, std::size_t size, std::size_t& count);
Outcome Send(Socket connection, const char* bytes, std::size_t size, std::size_t& count);

enum class Readiness { Ready, NotYet, Failed };
// Waits at most `slice` for `socket` to become readable (or writable).
Readiness WaitReady(Socket socket, bool forWriting, std::chrono::milliseconds slice);

bool CloseSending(Socket connection);
// Abortive close: the peer gets a reset.
void Reset(Socket connection);
void Close(Socket socket);

} // namespace testsupport::loopback
