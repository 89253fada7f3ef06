#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace bench {

using LoadClock = std::chrono::steady_clock;

// Hands out cycles to the event loops until the duration ends or the count is reached.
// Safe to share between threads.
class CycleBudget {
public:
    CycleBudget(std::uint64_t cycles, LoadClock::time_point start, LoadClock::duration duration);

    bool Take(LoadClock::time_point now);

    // False when a cycle due at `when` will not be handed out for lack of time.
    bool OpenAt(LoadClock::time_point when) const;

    LoadClock::time_point Start() const { return start_; }

private:
    const std::uint64_t limit_; // 0: no count, only the time
    const LoadClock::time_point start_;
    const LoadClock::time_point stopStarting_;
    std::atomic<std::uint64_t> taken_{0};
};

} // namespace bench
