/*
 * Ends the sending side of each adopted socket at once, then has one thread read and discard what
 * still arrives until the peer closes or the linger time is over. Adopt fills the socket's slot
 * and queues its deadline; Run sleeps until an event or the front deadline, drains readable
 * sockets through OnReadable and closes overdue ones through ExpireDue. Slots, deadlines and the
 * count are shared under one mutex, but draining runs without it. Start has to succeed first:
 * until then Adopt closes what it is given.
 */
#include "service/http/LingeringCloser.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace service {
namespace {

// Cannot equal a socket's tag: the low half of such a tag is a descriptor Adopt has found
// non-negative, so its bit 31 is clear.
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};

// Generation in the high half, descriptor in the low one, as Run takes them apart: socket 7 in
// generation 2 gives 0x0000000200000007.
std::uint64_t Tag(int socket, std::uint32_t generation) {
    return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(socket);
}

} // namespace

LingeringCloser::LingeringCloser(std::chrono::milliseconds linger, std::size_t maxSockets)
    : linger_(linger), maxSockets_(maxSockets) {}

LingeringCloser::~LingeringCloser() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    for (std::size_t socket = 0; socket < slots_.size(); ++socket) {
        if (slots_[socket].lingering) {
            ::close(static_cast<int>(socket));
        }
    }
    for (const int fd : {epollFd_, wakeFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool LingeringCloser::Start() {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        return false;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
        return false;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LingeringCloser::Adopt(int socket) {
    if (socket < 0) {
        return;
    }
    // The reply is complete: end it with FIN now, whatever the reading side does.
    ::shutdown(socket, SHUT_WR);
    std::lock_guard lock(mutex_);
    if (stopping_ || !thread_.joinable() || lingering_ >= maxSockets_) {
        ::close(socket); // too many at once or stopping: close at once rather than pile up
        return;
    }
    if (slots_.size() <= static_cast<std::size_t>(socket)) {
        slots_.resize(static_cast<std::size_t>(socket) + 1);
    }
    Slot& slot = slots_[static_cast<std::size_t>(socket)];
    // Makes deadlines left from an earlier socket of this number stale: one closed by its peer in
    // generation 1 still has its entry queued when the number comes back as generation 2.
    ++slot.generation;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = Tag(socket, slot.generation);
    // The thread may get an event before the slot is marked below, but OnReadable then waits for
    // the mutex held here.
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, socket, &event) != 0) {
        ::close(socket);
        return;
    }
    slot.lingering = true;
    ++lingering_;
    deadlines_.push_back(Deadline{socket, slot.generation, Clock::now() + linger_});
    if (deadlines_.size() == 1) {
        // The thread may be waiting without a time-out: it has a deadline to keep now.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
}

std::size_t LingeringCloser::Lingering() const {
    std::lock_guard lock(mutex_);
    return lingering_;
}

bool LingeringCloser::WaitUntilIdle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return lingering_ == 0; });
}

bool LingeringCloser::Drain(int socket) {
    char scratch[4096];
    while (true) {
        // MSG_DONTWAIT keeps a blocking socket from stalling the one thread.
        const ssize_t got = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) {
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Deregisters before closing, as epoll would keep the registration while a duplicate of the
// descriptor is open. The deadline stays queued until ExpireDue meets it at the front.
void LingeringCloser::CloseLocked(int socket) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, socket, nullptr);
    ::close(socket);
    slots_[static_cast<std::size_t>(socket)].lingering = false;
    if (--lingering_ == 0) {
        idle_.notify_all();
    }
}

void LingeringCloser::OnReadable(int socket, std::uint32_t generation) {
    const auto index = static_cast<std::size_t>(socket);
    {
        std::lock_guard lock(mutex_);
        if (index >= slots_.size() || !slots_[index].lingering || slots_[index].generation != generation) {
            return; // an event of a socket already closed
        }
    }
    // Only this thread closes a lingering socket, so it stays open while it is drained.
    if (Drain(socket)) {
        return;
    }
    std::lock_guard lock(mutex_);
    CloseLocked(socket);
}

void LingeringCloser::ExpireDue() {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    while (!deadlines_.empty()) {
        const Deadline& oldest = deadlines_.front();
        const Slot& slot = slots_[static_cast<std::size_t>(oldest.socket)];
        const bool live = slot.lingering && slot.generation == oldest.generation;
        // Stops just at a live entry that is not due; a stale one is dropped even before its time.
        if (live && oldest.when > now) {
            break;
        }
        if (live) {
            CloseLocked(oldest.socket);
        }
        deadlines_.pop_front(); // done, or closed earlier because the peer closed
    }
}

int LingeringCloser::WaitMilliseconds() {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return 0;
    }
    if (deadlines_.empty()) {
        return -1;
    }
    // Rounded up: with 0.4 ms left, a time-out of 0 would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.front().when - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void LingeringCloser::Run() {
    std::array<epoll_event, 64> events{};
    while (true) {
        const int timeout = WaitMilliseconds();
        {
            std::lock_guard lock(mutex_);
            // If it is set right after this check, the destructor's write to the eventfd still
            // makes epoll_wait return.
            if (stopping_) {
                return;
            }
        }
        const int ready = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeout);
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) {
                std::uint64_t count = 0;
                // Resets the counter; left as it is, it would make every later epoll_wait return
                // at once.
                [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
                continue;
            }
            OnReadable(static_cast<int>(tag & 0xFFFFFFFFu), static_cast<std::uint32_t>(tag >> 32));
        }
        ExpireDue();
    }
}

} // namespace service
