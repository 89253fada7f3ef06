#include "service/http/RateLimiter.h"
#include "service/http/ClientAddress.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <unordered_map>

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

// Hashes that make callers collide in the index: a caller's home slot is picked by the top bits.
std::uint32_t AllAtTheFirstSlot(std::string_view) {
    return 0;
}
std::uint32_t AllAtTheLastSlot(std::string_view) {
    return 0xFFFFFFFF; // runs wrap round to the first slot
}
std::uint32_t SixteenHomes(std::string_view who) {
    // The last slot of each sixteenth of the index, by the name's last character.
    const auto last = who.empty() ? 0u : static_cast<unsigned char>(who.back());
    return ((last % 16u) << 28) | 0x0FFFFFFFu;
}

TEST(RateLimiterTest, CallersSharingAHomeSlotAreStillFoundAfterOneOfThemIsForgotten) {
    // Every caller starts its search at the last slot: a, b and c take it and the first two
    // after it (the run wraps round). The one asked about first refills first and is forgotten
    // at the next call; the other two, charged below empty, must still be found (still spent),
    // not taken for newcomers.
    struct Case {
        const char* name;
        std::vector<std::string> asked; // in order: the first refills first
    };
    const Case cases[] = {
        {"the run's first", {"a", "b", "c"}},
        {"the run's middle", {"b", "a", "c"}},
        {"the run's last", {"c", "a", "b"}},
    };
    for (const auto& c : cases) {
        RateLimiter limiter(1, 100, &AllAtTheLastSlot);
        for (const char* who : {"a", "b", "c"}) {
            EXPECT_TRUE(limiter.Allow(who, t0)) << c.name;
        }
        for (const auto& who : c.asked) {
            EXPECT_FALSE(limiter.Allow(who, t0 + 1s)) << c.name; // sets the order asked about
        }
        limiter.Charge(c.asked[1], 1, t0 + 1s);
        limiter.Charge(c.asked[2], 1, t0 + 1s);
        EXPECT_FALSE(limiter.Allow(c.asked[1], t0 + 62s)) << c.name << ": " << c.asked[1];
        EXPECT_EQ(limiter.Tracked(), 2u) << c.name;
        EXPECT_FALSE(limiter.Allow(c.asked[2], t0 + 62s)) << c.name << ": " << c.asked[2];
        EXPECT_EQ(limiter.Tracked(), 2u) << c.name;
        EXPECT_TRUE(limiter.Allow(c.asked[0], t0 + 62s)) << c.name << ": forgotten, starts afresh";
        EXPECT_EQ(limiter.Evicted(), 0u) << c.name;
    }
}

TEST(RateLimiterTest, CallersDifferingAnywhereHaveTheirOwnBuckets) {
    const std::string longest = LimitedAs("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"); // the longest the router makes
    const std::string longName(40, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {longest, LimitedAs("ffff:ffff:ffff:fffe:ffff:ffff:ffff:ffff")},
        {longest, longest + "x"},
        {"255.255.255.255", "255.255.255.25"},
        {longName, longName.substr(0, 39) + "y"},
        {longName, longName + "x"},
        {"", std::string(1, '\0')},
    };
    ASSERT_EQ(longest, "ffff:ffff:ffff:ffff::/64");
    for (const auto hash : {RateLimiter::CallerHash{nullptr}, &AllAtTheFirstSlot}) {
        for (const auto& [first, second] : cases) {
            std::optional<RateLimiter> limiter;
            hash ? limiter.emplace(1, 100, hash) : limiter.emplace(1);
            EXPECT_TRUE(limiter->Allow(first, t0)) << first;
            EXPECT_TRUE(limiter->Allow(second, t0)) << second;
            EXPECT_FALSE(limiter->Allow(first, t0)) << first;
            EXPECT_FALSE(limiter->Allow(second, t0)) << second;
            EXPECT_EQ(limiter->Tracked(), 2u);
        }
    }
}

// What a limiter of one token a minute must answer while time moves only in jumps of three
// minutes (every bucket, however far charged below empty, is full after one): a caller gets
// through when it is new or not asked about since the last jump. It keeps the callers in the
// order asked about; the oldest goes for a newcomer when full, and up to two that were not asked
// about since the last jump go at each call.
class LeastRecentlyAsked {
public:
    explicit LeastRecentlyAsked(std::size_t maxTracked) : maxTracked_(maxTracked) {}

    bool Allow(const std::string& who, int jump) {
        for (int i = 0; i < 2 && !order_.empty() && order_.front().second < jump; ++i) {
            Forget(order_.begin());
        }
        bool allowed = true;
        if (const auto found = byName_.find(who); found != byName_.end()) {
            allowed = found->second->second < jump;
            Forget(found->second);
        } else if (order_.size() >= maxTracked_) {
            Forget(order_.begin());
            ++evicted_;
        }
        order_.emplace_back(who, jump);
        byName_[who] = std::prev(order_.end());
        return allowed;
    }
    std::optional<int> LastAsked(const std::string& who) const {
        const auto found = byName_.find(who);
        return found != byName_.end() ? std::optional<int>(found->second->second) : std::nullopt;
    }
    std::size_t Tracked() const { return order_.size(); }
    std::uint64_t Evicted() const { return evicted_; }

private:
    using Order = std::list<std::pair<std::string, int>>; // name, the jump last asked about in
    void Forget(Order::iterator caller) {
        byName_.erase(caller->first);
        order_.erase(caller);
    }

    std::size_t maxTracked_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> byName_;
    std::uint64_t evicted_ = 0;
};

TEST(RateLimiterTest, KeepsTheOrderAskedAboutThroughFloodsQuietSpellsAndCollisions) {
    // Floods of callers fill the table and evict; after each jump a few callers keep asking
    // while the others leave two at a call, until the records are few enough to be moved
    // together. Names of each form: short, the longest the router makes, longer than that.
    struct Case {
        const char* name;
        RateLimiter::CallerHash hash; // nullptr: the limiter's own
        std::size_t callers;
        std::size_t maxTracked;
    };
    const Case cases[] = {
        {"its own hash", nullptr, 5000, 3000},
        {"all at the first slot", &AllAtTheFirstSlot, 300, 200},
        {"all at the last slot", &AllAtTheLastSlot, 300, 200},
        {"sixteen homes", &SixteenHomes, 5000, 3000},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.callers; ++i) {
            char name[64];
            if (i % 3 == 0) {
                std::snprintf(name, sizeof name, "10.0.%zu.%zu", i / 256, i % 256);
            } else if (i % 3 == 1) {
                std::snprintf(name, sizeof name, "ffff:ffff:ffff:%04zx::/64", i);
            } else {
                std::snprintf(name, sizeof name, "a caller named at more length, number %zu", i);
            }
            names.emplace_back(name);
        }
        std::optional<RateLimiter> limiter;
        c.hash ? limiter.emplace(1, c.maxTracked, c.hash) : limiter.emplace(1, c.maxTracked);
        LeastRecentlyAsked model(c.maxTracked);
        std::uint32_t random = 12345;
        const auto next = [&random](std::size_t below) {
            random = random * 1664525u + 1013904223u;
            return static_cast<std::size_t>(random >> 8) % below;
        };
        int jump = 0;
        std::size_t step = 0;
        for (int cycle = 0; cycle < 2; ++cycle) {
            for (const auto& [steps, among] :
                 {std::pair{2 * c.callers, c.callers}, std::pair{c.callers, c.callers / 20}}) {
                for (std::size_t i = 0; i < steps; ++i, ++step) {
                    const auto& who = names[next(among)];
                    const auto now = t0 + jump * 3min;
                    if (i % 7 == 3) {
                        const auto& charged = names[next(c.callers)];
                        // Charging an untracked caller adds nobody, a tracked one moves nobody. Only
                        // one asked about since the jump: a bucket charged below empty would not
                        // be full before the next.
                        const auto asked = model.LastAsked(charged);
                        if (!asked || *asked == jump) {
                            limiter->Charge(charged, 2, now);
                        }
                    }
                    ASSERT_EQ(limiter->Allow(who, now), model.Allow(who, jump)) << c.name << ", step " << step;
                    ASSERT_EQ(limiter->Tracked(), model.Tracked()) << c.name << ", step " << step;
                    ASSERT_EQ(limiter->Evicted(), model.Evicted()) << c.name << ", step " << step;
                }
                ++jump;
            }
        }
        EXPECT_GT(model.Evicted(), 0u) << c.name;
        EXPECT_LT(model.Tracked(), c.maxTracked / 4) << c.name << ": the quiet spells thinned the table";
    }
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
