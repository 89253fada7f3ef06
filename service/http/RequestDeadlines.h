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

// Cuts off connections whose request does not arrive whole in time. microhttpd's own time-out
// starts over with every byte, so a client sending one byte every few seconds would hold its
// connection for ever; here the time runs from the connection's start (or from the answer
// before, on a kept connection) to the last byte of the request, however the bytes come.
//
// A connection is cut by shutting its socket down: microhttpd then reads the end of the stream
// and closes it on its own thread. Sockets are known by number and generation, so a deadline
// that outlived its connection never touches a later one of the same number. One thread keeps
// every deadline. Safe to call from several threads.
class RequestDeadlines {
public:
    explicit RequestDeadlines(std::chrono::milliseconds limit);
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;
    ~RequestDeadlines();

    // False when the thread could not start.
    bool Start();

    // A new connection on `socket`: its first request is due within the limit from now.
    void Watch(int socket);
    // The next request on `socket` is due within the limit from now.
    void Arm(int socket);
    // The request on `socket` is in: no deadline until the next Arm.
    void Disarm(int socket);
    // The connection is closing: to be called while `socket` is still open.
    void Forget(int socket);

    // Connections cut so far.
    std::size_t CutOff() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        std::uint32_t generation = 0;
        bool armed = false;
    };
    struct Deadline {
        int socket;
        std::uint32_t generation;
        Clock::time_point when;
    };

    Slot* SlotOf(int socket); // with mutex_ held
    void Run();

    const std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Slot> slots_;        // by socket number
    std::deque<Deadline> deadlines_; // oldest first: every deadline is the same time away
    std::size_t cutOff_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace service
