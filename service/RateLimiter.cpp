/*
 * Gives each caller a token bucket that is refilled without a timer: the time since its last
 * update is turned into tokens whenever it is looked at. One mutex guards the map, whose size is
 * bounded by dropping full buckets when the limit is reached.
 */
#include "service/RateLimiter.h"

#include <algorithm>

namespace service {

RateLimiter::RateLimiter(std::uint32_t perMinute, std::size_t maxTracked)
    : capacity_(static_cast<double>(perMinute)), maxTracked_(maxTracked) {}

double RateLimiter::Refilled(const Bucket& bucket, Clock::time_point now) const {
    const auto elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    // With a capacity of 30, 4 seconds add 2 tokens. The sum stops at the capacity, and a time
    // before the last update adds nothing.
    return std::min(capacity_, bucket.tokens + std::max(0.0, elapsed) * capacity_ / 60.0);
}

void RateLimiter::ForgetFullBuckets(Clock::time_point now) {
    // A full bucket holds nothing a fresh one would not.
    std::erase_if(buckets_, [&](const auto& item) { return Refilled(item.second, now) >= capacity_; });
}

bool RateLimiter::Allow(const std::string& who, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = buckets_.find(who);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxTracked_) {
            ForgetFullBuckets(now);
            if (buckets_.size() >= maxTracked_) {
                return false; // too many callers at once to track: refuse rather than forget one
            }
        }
        found = buckets_.emplace(who, Bucket{capacity_, now}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = Refilled(bucket, now);
    // Must not move back, or the same stretch of time would be credited twice.
    bucket.updated = std::max(bucket.updated, now);
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

std::size_t RateLimiter::Tracked() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

} // namespace service
