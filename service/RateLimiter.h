#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace service {

// Token bucket per client or key: holds up to `perMinute` tokens and refills at `perMinute`
// a minute, so a burst of `perMinute` passes and then one every 60/perMinute seconds.
// Safe to call from several threads.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(std::uint32_t perMinute, std::size_t maxTracked = 100000);

    // Takes one token of `who` when there is one.
    bool Allow(const std::string& who, Clock::time_point now);

    std::size_t Tracked() const;

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point updated;
    };

    double Refilled(const Bucket& bucket, Clock::time_point now) const;
    void ForgetFullBuckets(Clock::time_point now);

    const double capacity_;
    const std::size_t maxTracked_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

} // namespace service
