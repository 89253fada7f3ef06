/*
 * Checks from a background thread that an HTTP server still answers, by sending a real request
 * over TCP and comparing the start of the reply. Start launches Run, which alternates one Answered
 * call with a pause and publishes the result in an atomic flag. The mutex guards the stop flag and
 * orders new results against waiters; one condition variable cuts the pause short for Stop, the
 * other wakes WaitFor after a check. A stop is final, as nothing clears its flag again.
 */
#include "service/metrics/LivenessProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the probe's socket on every path.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Waits for `events` on `fd` until `deadline`; false on a time-out or an error.
bool WaitForSocket(int fd, short events, Clock::time_point deadline) {
    while (true) {
        // Recomputed on each round, so signals interrupting poll do not stretch the total wait.
        // The cast rounds down: 0.9 ms left becomes 0 and counts as a time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        // poll also reports an error or a hang-up here, so true means only that the socket has
        // news; the caller's next socket call tells which.
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// The address a probe connects to: a wildcard one is reached on its loopback.
bool Resolve(const std::string& address, std::uint16_t port, sockaddr_storage& storage, socklen_t& length) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        if (v4->sin_addr.s_addr == htonl(INADDR_ANY)) {
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        if (IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr)) {
            v6->sin6_addr = in6addr_loopback;
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
        return true;
    }
    return false;
}

} // namespace

LivenessProbe::LivenessProbe(std::string address, std::uint16_t port, std::string target,
                             std::chrono::milliseconds every, std::chrono::milliseconds timeout)
    : address_(std::move(address)), port_(port), target_(std::move(target)), every_(every), timeout_(timeout) {}

LivenessProbe::~LivenessProbe() {
    Stop();
}

bool LivenessProbe::Start() {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // thread_ stays empty, so a later Stop finds nothing to join.
        return false;
    }
    return true;
}

void LivenessProbe::Stop() {
    {
        // Set under the mutex, or Run could test the flag, miss the notification and sleep through
        // a whole pause.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // A check in progress is not interrupted, so this can take about as long as timeout_.
        thread_.join();
    }
}

void LivenessProbe::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The check runs unlocked, so Stop and WaitFor need not wait for the network to get the
        // mutex.
        lock.unlock();
        const bool alive = Answered(address_, port_, target_, timeout_);
        lock.lock();
        alive_ = alive;
        checked_.notify_all();
        // The pause starts when the check ends: with 5 s between checks and one that takes 2 s,
        // the next begins 7 s after the last began.
        wake_.wait_for(lock, every_, [this] { return stopping_; });
    }
}

bool LivenessProbe::WaitFor(bool alive, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The stored result is tested before sleeping, so a value that already matches returns at
    // once.
    return checked_.wait_for(lock, limit, [this, alive] { return alive_.load() == alive; });
}

bool LivenessProbe::Answered(const std::string& address, std::uint16_t port, const std::string& target,
                             std::chrono::milliseconds timeout) {
    // One deadline covers connecting, sending and receiving together; a slow connect leaves less
    // time for the answer.
    const auto deadline = Clock::now() + timeout;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!Resolve(address, port, storage, length)) {
        return false;
    }
    const Socket socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Fd() < 0) {
        return false;
    }
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        // A non-blocking connect goes on in the background. The socket turns writable on failure
        // too, so SO_ERROR has to tell the outcome.
        if (errno != EINPROGRESS || !WaitForSocket(socket.Fd(), POLLOUT, deadline)) {
            return false;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return false;
        }
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // May take only part of the request, hence the offset. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error instead of a SIGPIPE that could end the process.
        const auto n = ::send(socket.Fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if ((n < 0 && errno != EAGAIN && errno != EINTR) || !WaitForSocket(socket.Fd(), POLLOUT, deadline)) {
            return false;
        }
    }
    // Only the status line matters: the server answers the check with 204 and nothing else.
    const std::string_view expected = "HTTP/1.1 204 ";
    std::string head;
    char buffer[256];
    // The 13 bytes may come in pieces, such as "HTTP/1." and then "1 204 No Content". A peer that
    // closes before they are complete fails the check; bytes after them are ignored.
    while (head.size() < expected.size()) {
        const auto n = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            head.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR) || !WaitForSocket(socket.Fd(), POLLIN, deadline)) {
            return false;
        }
    }
    return head.starts_with(expected);
}

std::string LivenessProbe::RandomTarget() {
    std::random_device random;
    std::string target = "/.alive-";
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        // Each digit carries 4 bits, 128 in all; 16 divides the generator's range evenly, so the
        // remainder favours no digit.
        target += kHex[random() % 16];
    }
    return target;
}

} // namespace service
