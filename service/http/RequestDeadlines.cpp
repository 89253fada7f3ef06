#include "service/http/RequestDeadlines.h"

#include <sys/socket.h>

#include <system_error>

namespace service {
namespace {

// Deadlines are kept this late at most, so that one wake-up ends all that fell due meanwhile
// rather than one wake-up for each connection.
constexpr auto kLateness = std::chrono::milliseconds(50);

} // namespace

RequestDeadlines::RequestDeadlines(std::chrono::milliseconds limit) : limit_(limit) {}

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
    if (slots_.size() <= index) {
        slots_.resize(index + 1);
    }
    return &slots_[index];
}

void RequestDeadlines::Watch(int socket) {
    Arm(socket);
}

void RequestDeadlines::Arm(int socket) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        Slot* slot = SlotOf(socket);
        if (slot == nullptr) {
            return;
        }
        ++slot->generation;
        slot->armed = true;
        first = deadlines_.empty();
        deadlines_.push_back(Deadline{socket, slot->generation, Clock::now() + limit_});
    }
    if (first) {
        wake_.notify_one(); // the thread may be waiting without a deadline
    }
}

void RequestDeadlines::Disarm(int socket) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = SlotOf(socket)) {
        slot->armed = false;
    }
}

void RequestDeadlines::Forget(int socket) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = SlotOf(socket)) {
        ++slot->generation;
        slot->armed = false;
    }
}

std::size_t RequestDeadlines::CutOff() const {
    std::lock_guard lock(mutex_);
    return cutOff_;
}

void RequestDeadlines::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            wake_.wait(lock, [this] { return stopping_ || !deadlines_.empty(); });
            continue;
        }
        const auto now = Clock::now();
        if (deadlines_.front().when > now) {
            wake_.wait_until(lock, deadlines_.front().when + kLateness, [this] { return stopping_; });
            continue;
        }
        while (!deadlines_.empty() && deadlines_.front().when <= now) {
            const Deadline due = deadlines_.front();
            deadlines_.pop_front();
            Slot& slot = slots_[static_cast<std::size_t>(due.socket)];
            if (slot.armed && slot.generation == due.generation) {
                // Still open: Forget runs under this lock before the socket can be closed.
                ::shutdown(due.socket, SHUT_RDWR);
                slot.armed = false;
                ++cutOff_;
            }
        }
    }
}

} // namespace service
