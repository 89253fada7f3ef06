/*
 * One background thread holds sockets open until their peers close or a deadline passes. Adopt
 * ends the writing side, queues the socket under the mutex and signals an eventfd; Run wakes from
 * poll, moves the queue into its own list and discards what arrives. The shared count covers
 * queued and held sockets alike, so the limit applies to their sum. Start has to succeed before
 * Adopt can queue anything, since without a thread a socket is closed at once.
 */
#include "service/LingeringCloser.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace service {

LingeringCloser::LingeringCloser(std::chrono::milliseconds linger, std::size_t maxSockets)
    : linger_(linger), maxSockets_(maxSockets)
{
}

LingeringCloser::~LingeringCloser()
{
    {
        // Under the mutex, a concurrent Adopt either queues its socket before this or sees the
        // flag and closes it itself.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        Wake();
        thread_.join();
    }
    // The thread has ended, so sockets it never took over are closed here; Run closes those it
    // held.
    for (const auto& pending : incoming_) {
        ::close(pending.socket);
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

bool LingeringCloser::Start()
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        return false;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LingeringCloser::Adopt(int socket)
{
    // The reply is complete: end it with FIN now, whatever the reading side does.
    ::shutdown(socket, SHUT_WR);
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && thread_.joinable() && lingering_ < maxSockets_) {
            incoming_.push_back(Pending{socket, std::chrono::steady_clock::now() + linger_});
            ++lingering_;
            Wake();
            return;
        }
    }
    ::close(socket); // too many at once or stopping: close at once rather than pile up
}

std::size_t LingeringCloser::Lingering() const
{
    std::lock_guard lock(mutex_);
    return lingering_;
}

void LingeringCloser::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void LingeringCloser::TakeNew(std::vector<Pending>& pending)
{
    std::uint64_t count = 0;
    // One read resets the counter, however many wake-ups raised it. Reading before taking the
    // queue means a later socket raises it again and is not missed.
    [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    pending.insert(pending.end(), incoming_.begin(), incoming_.end());
    incoming_.clear();
}

bool LingeringCloser::Drain(int socket)
{
    char scratch[4096];
    while (true) {
        const ssize_t got = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) {
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Only an emptied receive buffer keeps the socket lingering; end of stream (0) or another
        // error finishes it.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void LingeringCloser::Run()
{
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Close what is done or out of time.
        std::size_t closed = 0;
        std::erase_if(pending, [&](const Pending& p) {
            if (p.deadline <= now) {
                ::close(p.socket);
                ++closed;
                return true;
            }
            return false;
        });
        // Slot 0 is the eventfd, so fds[i] belongs to pending[i - 1]. The list must keep its order
        // until the poll results are used.
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        auto nearest = now + std::chrono::hours(1);
        for (const auto& p : pending) {
            fds.push_back(pollfd{p.socket, POLLIN, 0});
            nearest = std::min(nearest, p.deadline);
        }
        if (closed > 0) {
            std::lock_guard lock(mutex_);
            lingering_ -= closed;
        }
        // Rounded up: with 0.4 ms left poll waits 1 ms, where 0 would make the loop spin until the
        // deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
        if (ready < 0) {
            continue; // EINTR: go round again
        }
        std::size_t finished = 0;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0 && !Drain(fds[i].fd)) {
                ::close(fds[i].fd);
                // Only marked here, since erasing would shift the indexes shared with fds.
                pending[i - 1].socket = -1;
                ++finished;
            }
        }
        std::erase_if(pending, [](const Pending& p) { return p.socket < 0; });
        if (finished > 0) {
            std::lock_guard lock(mutex_);
            lingering_ -= finished;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            TakeNew(pending);
        }
    }
    for (const auto& p : pending) {
        ::close(p.socket);
    }
}

} // namespace service
