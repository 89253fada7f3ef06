#include "service/RateLimiter.h"

#include <gtest/gtest.h>

namespace service {
namespace {

using namespace std::chrono_literals;

const RateLimiter::Clock::time_point t0{};

int Allowed(RateLimiter& limiter, const std::string& who, int tries, RateLimiter::Clock::time_point at) {
    int allowed = 0;
    for (int i = 0; i < tries; ++i) {
        allowed += limiter.Allow(who, at) ? 1 : 0;
    }
    return allowed;
}

TEST(RateLimiterTest, LetsABurstThroughThenRefillsAtTheRate) {
    RateLimiter limiter(5); // 5 a minute: one token every 12 s
    EXPECT_EQ(Allowed(limiter, "a", 8, t0), 5);
    EXPECT_EQ(Allowed(limiter, "a", 3, t0 + 11s), 0);
    EXPECT_EQ(Allowed(limiter, "a", 3, t0 + 12s), 1);
    EXPECT_EQ(Allowed(limiter, "a", 9, t0 + 10min), 5); // never more than one burst
}

TEST(RateLimiterTest, CallersHaveTheirOwnBuckets) {
    RateLimiter limiter(2);
    EXPECT_EQ(Allowed(limiter, "a", 3, t0), 2);
    EXPECT_EQ(Allowed(limiter, "b", 3, t0), 2);
}

TEST(RateLimiterTest, ForgetsIdleCallersAndRefusesNewOnesWhenFullOfBusyOnes) {
    RateLimiter limiter(1, 2);
    EXPECT_TRUE(limiter.Allow("a", t0));
    EXPECT_TRUE(limiter.Allow("b", t0));
    EXPECT_FALSE(limiter.Allow("c", t0));      // a and b still count: c cannot be tracked
    EXPECT_TRUE(limiter.Allow("c", t0 + 60s)); // a and b are full again and forgotten
    EXPECT_EQ(limiter.Tracked(), 1u);
}

} // namespace
} // namespace service
