#include "service/http/RateLimiter.h"

#include <algorithm>

namespace service {

RateLimiter::RateLimiter(std::uint32_t perMinute, std::size_t maxTracked)
    : capacity_(static_cast<double>(perMinute)), maxTracked_(std::max<std::size_t>(maxTracked, 1)) {}

double RateLimiter::Refilled(const Bucket& bucket, Clock::time_point now) const {
    const auto elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    return std::min(capacity_, bucket.tokens + std::max(0.0, elapsed) * capacity_ / 60.0);
}

void RateLimiter::ForgetOldest() {
    byCaller_.erase(buckets_.front().who);
    buckets_.pop_front();
}

bool RateLimiter::Allow(std::string_view who, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A full bucket holds nothing a fresh one would not: a few go at each call, so the table
    // shrinks back to the callers of the last minute.
    for (int i = 0; i < 2 && !buckets_.empty() && Refilled(buckets_.front(), now) >= capacity_; ++i) {
        ForgetOldest();
    }
    auto found = byCaller_.find(who);
    if (found == byCaller_.end()) {
        if (buckets_.size() >= maxTracked_) {
            ForgetOldest();
            ++evicted_;
        }
        buckets_.push_back(Bucket{std::string(who), capacity_, now});
        found = byCaller_.emplace(buckets_.back().who, std::prev(buckets_.end())).first;
    } else {
        buckets_.splice(buckets_.end(), buckets_, found->second);
    }
    Bucket& bucket = *found->second;
    bucket.tokens = Refilled(bucket, now);
    bucket.updated = std::max(bucket.updated, now);
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

void RateLimiter::Charge(std::string_view who, double tokens, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = byCaller_.find(who);
    if (found == byCaller_.end()) {
        return; // forgotten since it was allowed: it starts afresh, as it would have anyway
    }
    Bucket& bucket = *found->second;
    bucket.tokens = std::max(-capacity_, Refilled(bucket, now) - tokens);
    bucket.updated = std::max(bucket.updated, now);
}

std::size_t RateLimiter::Tracked() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

std::uint64_t RateLimiter::Evicted() const {
    std::lock_guard lock(mutex_);
    return evicted_;
}

} // namespace service
