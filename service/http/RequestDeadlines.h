#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace service {

struct DeadlineLimits {
    // From a connection's start, or from the answer before on a kept connection, to the last
    // byte of the request.
    std::chrono::milliseconds head{10000};
    std::chrono::milliseconds busyHead{2000}; // the same while the server is busy
    // From a connection's start: no request is taken on it after this.
    std::chrono::milliseconds lifetime{60000};
    // The server is busy while more connections than this are open.
    std::size_t busyAbove = std::numeric_limits<std::size_t>::max();
    // From this many open connections on, room is made whatever the heads' age: microhttpd
    // takes no connection at its own limit, and the newcomer would wait in the listening queue.
    std::size_t fullAt = std::numeric_limits<std::size_t>::max();
};

// Keeps the time limits of every open connection, and room for new ones when connections run
// short.
//
// microhttpd's own time-out starts over with every byte, so a client sending one byte every few
// seconds would hold its connection for ever; here the head deadline runs from the
// connection's start (or from the answer before, on a kept connection) to the last byte of the
// request, however the bytes come. A kept connection lives `lifetime` at most: one idle then is
// cut, one with a request in flight is told to end after its answer (EndAfterAnswer).
//
// While busy, head deadlines are `busyHead` (those already running too), and every new
// connection makes room by cutting an idle kept connection, the one idle longest first: a
// browser opens a new one when it needs it, while holding idle ones open is all an attacker
// needs to crowd everyone else out. With none idle, it cuts the connection waiting longest
// for its request head instead, once that has waited half of `busyHead` (or at once, near
// the connection limit): a request the launcher sends comes in one packet, and one held back
// that long is most likely not meant to come.
//
// A connection is cut by shutting its socket down: microhttpd then reads the end of the stream
// and closes it on its own thread. One thread keeps every deadline. Safe to call from several
// threads.
class RequestDeadlines {
public:
    explicit RequestDeadlines(const DeadlineLimits& limits);
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;
    ~RequestDeadlines();

    // False when the thread could not start.
    bool Start();

    // A new connection on `socket`: its first request is due within the head limit from now.
    void Watch(int socket);
    // The answer on `socket` went out; its next request is due within the head limit from now.
    // `kept`: the connection stays open for it, idle until it comes.
    void Arm(int socket, bool kept);
    // The request on `socket` is in: no head deadline until the next Arm.
    void Disarm(int socket);
    // The connection is closing: to be called while `socket` is still open.
    void Forget(int socket);

    // Whether the answer now due on `socket` should end its connection: its lifetime is over,
    // or the server is busy.
    bool EndAfterAnswer(int socket) const;
    bool Busy() const;

    // Connections cut so far because a request did not arrive whole in time.
    std::size_t CutOff() const;
    // Idle kept connections cut so far at the end of their lifetime or to make room.
    std::size_t IdleCut() const;

private:
    using Clock = std::chrono::steady_clock;
    using Entry = std::pair<Clock::time_point, int>; // when, socket
    struct Slot {
        bool open = false;
        bool armed = false;
        bool kept = false;    // idle between requests while armed
        bool expired = false; // past its lifetime
        bool cut = false;
        Clock::time_point started{};
        Clock::time_point armedAt{};
    };

    // All with mutex_ held.
    Slot* SlotOf(int socket);
    bool BusyLocked() const { return open_ > limits_.busyAbove; }
    void Unarm(int socket, Slot& slot);
    void Cut(int socket, Slot& slot);
    void Wake();
    void CutDue(Clock::time_point now);
    void Run();

    const DeadlineLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t wakeups_ = 0;
    std::vector<Slot> slots_; // by socket number
    std::set<Entry> waiting_; // armed connections, by when they were armed
    std::set<Entry> idle_;    // armed kept connections, by when they were armed
    std::set<Entry> ending_;  // open connections within their lifetime, by its end
    std::size_t open_ = 0;    // watched, neither forgotten nor cut
    std::size_t cutOff_ = 0;
    std::size_t idleCut_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace service
