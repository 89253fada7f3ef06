#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace service {

// Token bucket per client or key: holds up to `perMinute` tokens and refills at `perMinute`
// a minute, so a burst of `perMinute` passes and then one every 60/perMinute seconds.
//
// At most `maxTracked` callers are tracked. A newcomer is always tracked: when the table is
// full, the caller asked about longest ago is forgotten (its bucket has refilled the most, and
// it starts afresh if it comes back). Safe to call from several threads.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(std::uint32_t perMinute, std::size_t maxTracked = 100000);

    // Takes one token of `who` when there is one.
    bool Allow(std::string_view who, Clock::time_point now);

    // Takes `tokens` more from `who`, down to a whole bucket below empty: its next requests wait
    // for the refill. For a request found afterwards to cost more than one.
    void Charge(std::string_view who, double tokens, Clock::time_point now);

    std::size_t Tracked() const;
    // Callers forgotten to make room for a newcomer while the table was full (not those whose
    // bucket had refilled).
    std::uint64_t Evicted() const;

private:
    struct Bucket {
        std::string who;
        double tokens = 0;
        Clock::time_point updated;
    };
    using Buckets = std::list<Bucket>; // the caller asked about longest ago first

    double Refilled(const Bucket& bucket, Clock::time_point now) const;
    void ForgetOldest();

    const double capacity_;
    const std::size_t maxTracked_;
    mutable std::mutex mutex_;
    Buckets buckets_;
    std::uint64_t evicted_ = 0;
    std::unordered_map<std::string_view, Buckets::iterator> byCaller_; // names point into buckets_
};

} // namespace service
