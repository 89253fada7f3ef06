#include "service/http/RateLimiter.h"
#include "service/http/ClientAddress.h"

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

TEST(RateLimiterTest, WhenFullForgetsTheCallerAskedAboutLongestAgoAndTracksTheNewcomer) {
    RateLimiter limiter(1, 2);
    EXPECT_TRUE(limiter.Allow("a", t0));
    EXPECT_TRUE(limiter.Allow("b", t0 + 1s));
    EXPECT_TRUE(limiter.Allow("c", t0 + 2s)); // a goes, though its bucket is still empty
    EXPECT_EQ(limiter.Tracked(), 2u);
    EXPECT_FALSE(limiter.Allow("b", t0 + 3s)); // b is still tracked and still spent
    EXPECT_FALSE(limiter.Allow("c", t0 + 3s));
    EXPECT_TRUE(limiter.Allow("a", t0 + 4s)); // a starts afresh; b goes, asked about before c
    EXPECT_TRUE(limiter.Allow("b", t0 + 5s));
    EXPECT_EQ(limiter.Evicted(), 3u); // a, then b, then c made room for a newcomer
}

TEST(RateLimiterTest, WhenFullKeepsTheCallerJustAskedAbout) {
    // a asked about again after b: b is the one asked about longest ago when c comes.
    RateLimiter limiter(1, 2);
    EXPECT_TRUE(limiter.Allow("a", t0));
    EXPECT_TRUE(limiter.Allow("b", t0 + 1s));
    EXPECT_FALSE(limiter.Allow("a", t0 + 2s));
    EXPECT_TRUE(limiter.Allow("c", t0 + 3s));
    EXPECT_EQ(limiter.Tracked(), 2u);
    EXPECT_FALSE(limiter.Allow("a", t0 + 4s)); // still tracked, still spent
    EXPECT_TRUE(limiter.Allow("b", t0 + 5s));  // b was forgotten and starts afresh
}

TEST(RateLimiterTest, CallersWhoseBucketsRefilledAreForgotten) {
    RateLimiter limiter(60);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(limiter.Allow("caller " + std::to_string(i), t0));
    }
    // A minute later every bucket is full again: each call drops a few, without a full sweep.
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(limiter.Allow("late", t0 + 60s));
    }
    EXPECT_EQ(limiter.Tracked(), 1u);
    EXPECT_EQ(limiter.Evicted(), 0u); // refilled callers leave on their own: no room was made
}

TEST(LimitedAsTest, IPv6CountsPerSlash64AndIPv4AsItIs) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"?", "?"},
        {"not:an:address", "not:an:address"},
    };
    for (const auto& [address, limitedAs] : cases) {
        EXPECT_EQ(LimitedAs(address), limitedAs) << address;
    }
}

} // namespace
} // namespace service
