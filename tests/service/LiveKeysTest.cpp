#include "service/storage/sqlite/LiveKeys.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace service {
namespace {

TEST(LiveKeysTest, ForgetsOldestFirstButNeverPastALiveKey) {
    LiveKeys keys;
    keys.Add(1, LiveKey{1, 100, 1});
    keys.Add(2, LiveKey{2, 90, 1}); // issued after key 1 by a clock that went back
    keys.Add(3, LiveKey{3, 200, 2});

    keys.ForgetIssuedBefore(95); // key 2 is old enough, but key 1 before it is not
    EXPECT_EQ(keys.Size(), 3u);
    ASSERT_TRUE(keys.Oldest());
    EXPECT_EQ(keys.Oldest()->id, 1);

    keys.ForgetIssuedBefore(150);
    EXPECT_FALSE(keys.Find(1));
    EXPECT_FALSE(keys.Find(2));
    ASSERT_TRUE(keys.Find(3));
    EXPECT_EQ(keys.Find(3)->version, 2);
    EXPECT_EQ(keys.Oldest()->id, 3);
}

TEST(LiveKeysTest, ANumberHandedOutAgainIsANewKey) {
    LiveKeys keys;
    keys.Add(7, LiveKey{1, 100, 1});
    keys.ForgetIssuedBefore(101);
    EXPECT_FALSE(keys.Oldest());
    keys.Add(7, LiveKey{2, 300, 4});
    keys.Add(8, LiveKey{3, 310, 4});
    ASSERT_TRUE(keys.Find(7));
    EXPECT_EQ(keys.Find(7)->id, 2);

    keys.ForgetIssuedBefore(305);
    EXPECT_FALSE(keys.Find(7));
    ASSERT_TRUE(keys.Oldest());
    EXPECT_EQ(keys.Oldest()->id, 3);
    keys.Clear();
    EXPECT_EQ(keys.Size(), 0u);
    EXPECT_FALSE(keys.Oldest());
}

TEST(LiveKeysTest, KeepsOnlyTheNewestWhenBounded) {
    LiveKeys keys;
    for (std::int32_t key = 1; key <= 5; ++key) {
        keys.Add(key, LiveKey{key, 100 + key, 1});
    }
    keys.Add(3, LiveKey{6, 200, 1}); // number 3 handed out again: one key, now the newest
    keys.KeepNewest(3);
    EXPECT_EQ(keys.Size(), 3u);
    for (std::int32_t gone : {1, 2}) {
        EXPECT_FALSE(keys.Find(gone)) << gone;
    }
    ASSERT_TRUE(keys.Find(3));
    EXPECT_EQ(keys.Find(3)->id, 6);
    EXPECT_EQ(keys.Oldest()->id, 4);
}

TEST(LiveKeysTest, AVersionIsReleasedWithTheLastKeyNamingIt) {
    LiveKeys keys;
    keys.Add(1, LiveKey{1, 100, 10});
    keys.Add(2, LiveKey{2, 100, 10});
    keys.Add(3, LiveKey{3, 200, 11});
    keys.ForgetIssuedBefore(150); // keys 1 and 2 go: version 10 has no key left
    EXPECT_FALSE(keys.Names(10));
    EXPECT_TRUE(keys.Names(11));
    EXPECT_EQ(keys.TakeReleasedVersions(), std::vector<std::int64_t>{10});
    EXPECT_TRUE(keys.TakeReleasedVersions().empty());
    keys.Add(3, LiveKey{4, 300, 12}); // the number's old key named 11, and nothing else did
    EXPECT_EQ(keys.TakeReleasedVersions(), std::vector<std::int64_t>{11});
    keys.KeepNewest(0);
    EXPECT_EQ(keys.TakeReleasedVersions(), std::vector<std::int64_t>{12});
}

// The same rules kept the plain way, node by node: what the compact table must answer alike.
class PlainKeys {
public:
    void Add(std::int32_t key, const LiveKey& live) {
        if (const auto old = byNumber_.find(key); old != byNumber_.end()) {
            Release(old->second.version);
        }
        byNumber_[key] = live;
        ++uses_[live.version];
        order_.emplace_back(key, live.id);
    }
    void ForgetIssuedBefore(std::int64_t cutoff) {
        while (!order_.empty()) {
            const auto live = Current(order_.front());
            if (live && live->issuedAt >= cutoff) {
                return;
            }
            Drop();
        }
    }
    void KeepNewest(std::size_t count) {
        while (byNumber_.size() > count) {
            Drop();
        }
    }
    std::optional<LiveKey> Find(std::int32_t key) const {
        const auto found = byNumber_.find(key);
        return found == byNumber_.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<LiveKey> Oldest() const {
        for (const auto& issued : order_) {
            if (const auto live = Current(issued)) {
                return live;
            }
        }
        return std::nullopt;
    }
    bool Names(std::int64_t version) const { return uses_.contains(version); }
    std::size_t Size() const { return byNumber_.size(); }

private:
    std::optional<LiveKey> Current(const std::pair<std::int32_t, std::int64_t>& issued) const {
        const auto live = Find(issued.first);
        return live && live->id == issued.second ? live : std::nullopt;
    }
    void Drop() {
        if (Current(order_.front())) {
            Release(byNumber_[order_.front().first].version);
            byNumber_.erase(order_.front().first);
        }
        order_.pop_front();
    }
    void Release(std::int64_t version) {
        if (--uses_[version] == 0) {
            uses_.erase(version);
        }
    }

    std::map<std::int32_t, LiveKey> byNumber_;
    std::deque<std::pair<std::int32_t, std::int64_t>> order_;
    std::map<std::int64_t, int> uses_;
};

std::uint64_t AllAtTheStart(std::int32_t) {
    return 0;
}
std::uint64_t AllAtTheEnd(std::int32_t) { // every search wraps round the end of the index
    return std::numeric_limits<std::uint64_t>::max();
}
std::uint64_t EightClusters(std::int32_t key) {
    return static_cast<std::uint64_t>(key & 7) << 61;
}

struct Workload {
    const char* what;
    LiveKeys::KeyHash hash; // nullptr: the table's own
    std::int32_t numbers;   // key numbers drawn from 0 to this, so numbers are handed out again
    int steps;
};

std::string Same(const std::optional<LiveKey>& a, const std::optional<LiveKey>& b) {
    const auto text = [](const std::optional<LiveKey>& k) {
        return k ? std::to_string(k->id) + "@" + std::to_string(k->issuedAt) + "v" + std::to_string(k->version)
                 : std::string("none");
    };
    return text(a) == text(b) ? std::string() : text(a) + " != " + text(b);
}

// Adds, numbers handed out again, expiry, bounds, a clock that goes back or jumps, ids far
// apart, all against the plain model, for hashes that spread, collide and wrap.
TEST(LiveKeysTest, AnswersAsThePlainModelWhateverTheNumbersCollide) {
    const Workload workloads[] = {
        {"own hash, many keys", nullptr, 20000, 40000},
        {"all colliding", &AllAtTheStart, 400, 8000},
        {"colliding across the end", &AllAtTheEnd, 400, 8000},
        {"eight overlapping runs", &EightClusters, 1500, 20000},
    };
    for (const auto& w : workloads) {
        SCOPED_TRACE(w.what);
        LiveKeys keys = w.hash != nullptr ? LiveKeys(w.hash) : LiveKeys();
        PlainKeys plain;
        std::mt19937 random(12345);
        std::int64_t id = 0;
        std::int64_t now = 1'700'000'000;
        std::int64_t version = 1;
        std::set<std::int64_t> namedAtTake;
        std::set<std::int64_t> everNamed;
        const auto draw = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
        for (int step = 0; step < w.steps; ++step) {
            const int what = draw(100);
            if (what < 70) {
                id += draw(50) == 0 ? (std::int64_t{1} << 33) : 1 + draw(3); // far apart now and then
                now += draw(200) == 0 ? (std::int64_t{1} << 40) : draw(3) - (draw(20) == 0 ? 5 : 0);
                version += draw(40) == 0 ? 1 : 0;
                const auto key = static_cast<std::int32_t>(draw(w.numbers)) - w.numbers / 2;
                keys.Add(key, LiveKey{id, now, version});
                plain.Add(key, LiveKey{id, now, version});
                everNamed.insert(version);
            } else if (what < 90) {
                const std::int64_t cutoff = now - draw(400);
                keys.ForgetIssuedBefore(cutoff);
                plain.ForgetIssuedBefore(cutoff);
            } else if (what < 97) {
                const auto count = static_cast<std::size_t>(draw(static_cast<int>(plain.Size()) + 1));
                keys.KeepNewest(count);
                plain.KeepNewest(count);
            } else {
                // Every version no key names any more since the last take is handed over.
                const auto released = keys.TakeReleasedVersions();
                const std::set<std::int64_t> handed(released.begin(), released.end());
                for (const auto v : namedAtTake) {
                    if (!plain.Names(v)) {
                        ASSERT_TRUE(handed.contains(v)) << "version " << v << " at step " << step;
                    }
                }
                namedAtTake.clear();
                for (const auto v : everNamed) {
                    if (plain.Names(v)) {
                        namedAtTake.insert(v);
                    }
                }
            }
            ASSERT_EQ(keys.Size(), plain.Size()) << "step " << step;
            ASSERT_EQ(Same(keys.Oldest(), plain.Oldest()), "") << "step " << step;
            if (step % (w.steps / 40) == 0 || step == w.steps - 1) {
                for (std::int32_t key = -w.numbers / 2; key < w.numbers - w.numbers / 2; ++key) {
                    ASSERT_EQ(Same(keys.Find(key), plain.Find(key)), "") << "key " << key << " at step " << step;
                }
                for (const auto v : everNamed) {
                    ASSERT_EQ(keys.Names(v), plain.Names(v)) << "version " << v << " at step " << step;
                }
            }
        }
    }
}

// The index grows as keys come, stays at most half empty beyond its growth room, and gives
// memory back once most keys are forgotten; the keys left are all found.
TEST(LiveKeysTest, TheIndexGrowsAndShrinksWithTheKeys) {
    LiveKeys keys;
    constexpr std::int32_t kKeys = 200'000;
    for (std::int32_t i = 0; i < kKeys; ++i) {
        keys.Add(static_cast<std::int32_t>(static_cast<std::uint32_t>(i) * 2654435761u),
                 LiveKey{i + 1, 1'700'000'000 + i / 1000, 1 + i / 5000});
    }
    EXPECT_EQ(keys.Size(), static_cast<std::size_t>(kKeys));
    EXPECT_GE(keys.IndexCapacity() * 3, static_cast<std::size_t>(kKeys) * 4); // at most three quarters full
    EXPECT_LE(keys.IndexCapacity(), static_cast<std::size_t>(kKeys) * 4);     // and not four times the keys
    for (std::int32_t i = 0; i < kKeys; i += 997) {
        const auto found = keys.Find(static_cast<std::int32_t>(static_cast<std::uint32_t>(i) * 2654435761u));
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(found->id, i + 1);
        EXPECT_EQ(found->issuedAt, 1'700'000'000 + i / 1000);
        EXPECT_EQ(found->version, 1 + i / 5000);
    }
    const std::size_t grown = keys.IndexCapacity();
    keys.KeepNewest(1000);
    EXPECT_LT(keys.IndexCapacity(), grown / 16);
    EXPECT_EQ(keys.Oldest()->id, kKeys - 999);
    for (std::int32_t i = kKeys - 1000; i < kKeys; ++i) {
        ASSERT_TRUE(keys.Find(static_cast<std::int32_t>(static_cast<std::uint32_t>(i) * 2654435761u))) << i;
    }
    EXPECT_FALSE(keys.Find(static_cast<std::int32_t>(static_cast<std::uint32_t>(kKeys - 1001) * 2654435761u)));
}

// Row ids too far apart for one block, or a clock that jumps, start a block each: a few keys
// then span many positions in issue order, more than the index first had bits for.
TEST(LiveKeysTest, KeysSpreadOverManyBlocksAreAllFound) {
    LiveKeys keys;
    constexpr std::int32_t kKeys = 300;
    for (std::int32_t i = 0; i < kKeys; ++i) {
        const std::int64_t id = (std::int64_t{1} << 33) * (i + 1);
        const std::int64_t time = i % 2 == 0 ? 100 + i : (std::int64_t{1} << 40) + i;
        keys.Add(i * 7919, LiveKey{id, time, 1 + i % 3});
    }
    ASSERT_EQ(keys.Size(), static_cast<std::size_t>(kKeys));
    for (std::int32_t i = 0; i < kKeys; ++i) {
        const auto found = keys.Find(i * 7919);
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(found->id, (std::int64_t{1} << 33) * (i + 1)) << i;
        EXPECT_EQ(found->issuedAt, i % 2 == 0 ? 100 + i : (std::int64_t{1} << 40) + i) << i;
        EXPECT_EQ(found->version, 1 + i % 3) << i;
    }
    keys.KeepNewest(10);
    EXPECT_EQ(keys.Oldest()->id, (std::int64_t{1} << 33) * (kKeys - 9));
    EXPECT_FALSE(keys.Find(7919 * (kKeys - 11)));
    EXPECT_TRUE(keys.Find(7919 * (kKeys - 1)));
}

// One key stays live at the front while another number is handed out again and again, a block
// each time: few keys, and a long way in issue order from the first to the last.
TEST(LiveKeysTest, AKeyHandedOutAgainFarFromTheOldestIsFound) {
    LiveKeys keys;
    keys.Add(1, LiveKey{1, 100, 1});
    for (std::int64_t i = 1; i <= 40; ++i) {
        keys.Add(2, LiveKey{(std::int64_t{1} << 33) * i, 100 + i, 2});
        ASSERT_TRUE(keys.Find(2)) << i;
        EXPECT_EQ(keys.Find(2)->id, (std::int64_t{1} << 33) * i);
    }
    EXPECT_EQ(keys.Size(), 2u);
    EXPECT_EQ(keys.Find(1)->id, 1);
    keys.ForgetIssuedBefore(101);
    EXPECT_FALSE(keys.Find(1));
    EXPECT_EQ(keys.Oldest()->id, (std::int64_t{1} << 33) * 40);
}

// Reserving room for a load keeps the keys and their answers; reserving less than is held
// changes nothing.
TEST(LiveKeysTest, ReservingRoomKeepsWhatIsKnown) {
    LiveKeys keys;
    keys.Add(5, LiveKey{1, 100, 3});
    keys.Reserve(100'000);
    EXPECT_GE(keys.IndexCapacity() * 3, std::size_t{100'000} * 4);
    keys.Reserve(1);
    EXPECT_GE(keys.IndexCapacity() * 3, std::size_t{100'000} * 4);
    ASSERT_TRUE(keys.Find(5));
    EXPECT_EQ(keys.Find(5)->id, 1);
    keys.Add(6, LiveKey{2, 100, 3});
    EXPECT_EQ(keys.Size(), 2u);
}

} // namespace
} // namespace service
