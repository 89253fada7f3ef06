/*
 * Holds watched connections to their time limits: one thread sleeps until the earliest deadline in
 * the time-ordered sets, then shuts down the sockets that are overdue. Watch enters a connection,
 * Disarm and Arm follow each request and answer, and Forget drops it before its descriptor can be
 * reused. Callers and the deadline thread share the slots, sets and counters under one mutex. Head
 * deadlines are kept as the time of arming rather than the time due, so a switch between the busy
 * and the ordinary limit also reaches those already running.
 */
#include "service/http/RequestDeadlines.h"

#include <sys/socket.h>

#include <optional>
#include <system_error>

namespace service {
namespace {

// Deadlines are kept this late at most, so that one wake-up ends all that fell due meanwhile
// rather than one wake-up for each connection.
constexpr auto kLateness = std::chrono::milliseconds(50);

} // namespace

RequestDeadlines::RequestDeadlines(const DeadlineLimits& limits) : limits_(limits) {}

RequestDeadlines::~RequestDeadlines() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RequestDeadlines::Start() {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

RequestDeadlines::Slot* RequestDeadlines::SlotOf(int socket) {
    if (socket < 0) {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(socket);
    // Growing may move the slots, so a pointer from an earlier call is good only until the next
    // one. Socket 7 on an empty table makes 8 slots.
    if (slots_.size() <= index) {
        slots_.resize(index + 1);
    }
    return &slots_[index];
}

void RequestDeadlines::Wake() {
    ++wakeups_;
    wake_.notify_one();
}

void RequestDeadlines::Unarm(int socket, Slot& slot) {
    if (slot.armed) {
        // Entries are found by their exact time and number, so armedAt must not change between
        // insert and erase.
        waiting_.erase({slot.armedAt, socket});
        if (slot.kept) {
            idle_.erase({slot.armedAt, socket});
        }
        slot.armed = false;
    }
}

void RequestDeadlines::Cut(int socket, Slot& slot) {
    // Still open: Forget runs under this lock before the socket can be closed.
    ::shutdown(socket, SHUT_RDWR);
    Unarm(socket, slot);
    // An expired slot has already left ending_. The slot itself stays open, marked cut, until
    // Forget, so that Arm passes it over and the connection is not uncounted twice.
    if (!slot.expired) {
        ending_.erase({slot.started + limits_.lifetime, socket});
    }
    slot.cut = true;
    --open_; // it is on its way out: room for another already
}

void RequestDeadlines::Watch(int socket) {
    std::lock_guard lock(mutex_);
    Slot* slot = SlotOf(socket);
    if (slot == nullptr) {
        return;
    }
    if (slot->open) {
        // A connection on this number was never forgotten: not counted twice.
        Unarm(socket, *slot);
        if (!slot->expired) {
            ending_.erase({slot->started + limits_.lifetime, socket});
        }
        if (!slot->cut) {
            --open_;
        }
    }
    const bool wasBusy = BusyLocked();
    const auto now = Clock::now();
    *slot = Slot{};
    slot->open = true;
    slot->started = now;
    ++open_;
    ending_.insert({now + limits_.lifetime, socket});
    slot->armed = true;
    slot->armedAt = now;
    waiting_.insert({now, socket});
    // Room for the newcomer, so that the connection limit is not reached and new clients are
    // taken at once rather than left in the listening queue.
    while (BusyLocked()) {
        // Each cut lowers open_, so the loop ends. With busyAbove at 100, the 101st connection
        // costs one other its place, if one qualifies. The sets are sorted by time, so begin() has
        // waited longest; the newcomer itself is never chosen. With busyHead at 2000 ms a head
        // must have waited 1000 ms, unless open_ has reached fullAt.
        if (!idle_.empty()) {
            const int idle = idle_.begin()->second;
            Cut(idle, slots_[static_cast<std::size_t>(idle)]);
            ++idleCut_;
        } else if (!waiting_.empty() && waiting_.begin()->second != socket &&
                   (open_ >= limits_.fullAt || waiting_.begin()->first + limits_.busyHead / 2 <= now)) {
            const int slow = waiting_.begin()->second;
            Cut(slow, slots_[static_cast<std::size_t>(slow)]);
            ++cutOff_;
        } else {
            break;
        }
    }
    // The thread may be waiting without a deadline, or for a longer one than now applies.
    if (waiting_.size() == 1 || BusyLocked() != wasBusy) {
        Wake();
    }
}

void RequestDeadlines::Arm(int socket, bool kept) {
    std::lock_guard lock(mutex_);
    Slot* slot = SlotOf(socket);
    if (slot == nullptr || !slot->open || slot->cut) {
        return;
    }
    // The lifetime ran out while the connection was not idle, when CutDue left it alone; now that
    // the answer is out it is cut instead of turning idle.
    if (kept && slot->expired) {
        Cut(socket, *slot);
        ++idleCut_;
        return;
    }
    Unarm(socket, *slot);
    slot->armed = true;
    slot->kept = kept;
    slot->armedAt = Clock::now();
    waiting_.insert({slot->armedAt, socket});
    if (kept) {
        idle_.insert({slot->armedAt, socket});
    }
    if (waiting_.size() == 1) {
        Wake();
    }
}

void RequestDeadlines::Disarm(int socket) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = SlotOf(socket); slot != nullptr && slot->open) {
        Unarm(socket, *slot);
    }
}

void RequestDeadlines::Forget(int socket) {
    std::lock_guard lock(mutex_);
    Slot* slot = SlotOf(socket);
    if (slot == nullptr || !slot->open) {
        return;
    }
    const bool wasBusy = BusyLocked();
    Unarm(socket, *slot);
    if (!slot->cut) {
        if (!slot->expired) {
            ending_.erase({slot->started + limits_.lifetime, socket});
        }
        --open_;
    }
    *slot = Slot{};
    if (BusyLocked() != wasBusy) {
        Wake(); // back to the longer head deadline
    }
}

bool RequestDeadlines::EndAfterAnswer(int socket) const {
    std::lock_guard lock(mutex_);
    if (BusyLocked()) {
        return true;
    }
    if (socket < 0 || static_cast<std::size_t>(socket) >= slots_.size()) {
        return false;
    }
    const Slot& slot = slots_[static_cast<std::size_t>(socket)];
    return slot.expired || Clock::now() >= slot.started + limits_.lifetime;
}

bool RequestDeadlines::Busy() const {
    std::lock_guard lock(mutex_);
    return BusyLocked();
}

std::size_t RequestDeadlines::CutOff() const {
    std::lock_guard lock(mutex_);
    return cutOff_;
}

std::size_t RequestDeadlines::IdleCut() const {
    std::lock_guard lock(mutex_);
    return idleCut_;
}

void RequestDeadlines::CutDue(Clock::time_point now) {
    // Chosen once for the pass: cuts may end the busy state halfway, yet the heads due under the
    // shorter limit still go.
    const auto head = BusyLocked() ? limits_.busyHead : limits_.head;
    while (!waiting_.empty() && waiting_.begin()->first + head <= now) {
        const int socket = waiting_.begin()->second;
        Cut(socket, slots_[static_cast<std::size_t>(socket)]);
        ++cutOff_;
    }
    while (!ending_.empty() && ending_.begin()->first <= now) {
        const int socket = ending_.begin()->second;
        // Must go before expired is set, since Cut leaves ending_ alone for an expired slot and
        // the loop would otherwise meet the same entry for ever.
        ending_.erase(ending_.begin());
        Slot& slot = slots_[static_cast<std::size_t>(socket)];
        slot.expired = true;
        // One with a request in flight ends after its answer instead.
        if (slot.armed && slot.kept) {
            Cut(socket, slot);
            ++idleCut_;
        }
    }
}

void RequestDeadlines::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        CutDue(Clock::now());
        std::optional<Clock::time_point> next;
        if (!waiting_.empty()) {
            next = waiting_.begin()->first + (BusyLocked() ? limits_.busyHead : limits_.head);
        }
        if (!ending_.empty() && (!next || ending_.begin()->first < *next)) {
            next = ending_.begin()->first;
        }
        // Read under the lock that the wait lets go, so a Wake from here on changes the count, and
        // a spurious wake-up does not.
        const auto seen = wakeups_;
        const auto woken = [this, seen] { return stopping_ || wakeups_ != seen; };
        if (next) {
            // Heads armed at 0 and 30 ms with a limit of 10000 end in one pass at 10050.
            wake_.wait_until(lock, *next + kLateness, woken);
        } else {
            wake_.wait(lock, woken);
        }
    }
}

} // namespace service
