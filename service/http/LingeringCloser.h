#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

// Closes finished connections gently. Closing a socket while bytes the peer sent are still
// unread makes the kernel answer with a reset, which can destroy the reply still in flight
// (the launcher pads its request and the padding may arrive after the reply was made). So a
// handed-over socket is shut for writing (the reply ends with FIN) and read and discarded
// until the peer closes or `linger` passes, and only then closed.
//
// One thread serves every lingering socket through epoll: adopting a socket costs a shutdown
// and an epoll registration, and the thread wakes only when a peer sends or closes, or when the
// oldest socket's time is up.
class LingeringCloser {
public:
    explicit LingeringCloser(std::chrono::milliseconds linger, std::size_t maxSockets = 4096);
    LingeringCloser(const LingeringCloser&) = delete;
    LingeringCloser& operator=(const LingeringCloser&) = delete;
    ~LingeringCloser(); // closes whatever is still lingering

    // False when the closer could not start (no epoll, wake-up descriptor or thread).
    bool Start();

    // Takes ownership of `socket` (closed in every case).
    void Adopt(int socket);

    std::size_t Lingering() const;

    // Waits until no socket lingers any more, or until `deadline`; true in the first case.
    bool WaitUntilIdle(std::chrono::steady_clock::time_point deadline) const;

private:
    using Clock = std::chrono::steady_clock;

    // Sockets are registered with epoll under their number and a generation, so an event or a
    // deadline that outlived its socket never touches a later socket of the same number.
    struct Slot {
        std::uint32_t generation = 0;
        bool lingering = false;
    };
    struct Deadline {
        int socket;
        std::uint32_t generation;
        Clock::time_point when;
    };

    void Run();
    int WaitMilliseconds();
    void OnReadable(int socket, std::uint32_t generation);
    void ExpireDue();
    void CloseLocked(int socket);  // with mutex_ held
    static bool Drain(int socket); // false once the peer closed or failed

    const std::chrono::milliseconds linger_;
    const std::size_t maxSockets_;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::vector<Slot> slots_;        // by socket number
    std::deque<Deadline> deadlines_; // oldest first: every socket lingers equally long
    std::size_t lingering_ = 0;
    bool stopping_ = false;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

} // namespace service
