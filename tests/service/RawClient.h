#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace service::test {

// The launcher's way of talking: its request padded with zero bytes to a whole block (a request
// longer than the block goes as it is, to see the service refuse it).
std::string PadToBlock(std::string request, std::size_t block);

struct RawOptions {
    std::size_t firstPart = 0; // 0: send all at once; else this many bytes, pause, the rest
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds readDelay{0}; // wait this long after sending before reading
    int receiveBuffer = 0;                  // SO_RCVBUF when not 0: keeps the reply in the server's queue
    std::chrono::milliseconds timeout{10000};
    std::string source = "127.0.0.1"; // the loopback address to connect from
};

struct RawReply {
    bool connected = false;
    std::string bytes;
    bool closedCleanly = false; // the last receive returned 0
    int error = 0;              // errno of a failed receive (ECONNRESET for a reset)
    bool timedOut = false;
};

// One exchange with a server on 127.0.0.1: connect, send, read until the server closes.
RawReply RawExchange(std::uint16_t port, std::string_view block, const RawOptions& options = {});

// A connection kept open from request to request (HTTP/1.1), or one that sends its request a
// little at a time; closed when destroyed.
class KeptConnection {
public:
    explicit KeptConnection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000),
                            const std::string& source = "127.0.0.1");
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;
    ~KeptConnection();

    bool Connected() const { return connected_; }
    bool Send(std::string_view bytes);

    // The next whole answer: head and as many body bytes as its Content-Length says. Empty when
    // the server closed first or the time-out passed.
    std::string ReadAnswer();

    // True once the server has closed the connection, waiting up to `wait` for it; what came
    // before the close is kept for ReadAnswer.
    bool ClosedByServer(std::chrono::milliseconds wait);

private:
    int fd_ = -1;
    bool connected_ = false;
    std::chrono::milliseconds timeout_;
    std::string received_;
};

// The part of a reply after the blank line ending the head; empty when there is none.
std::string BodyOf(const std::string& reply);
std::string HeadOf(const std::string& reply);

} // namespace service::test
