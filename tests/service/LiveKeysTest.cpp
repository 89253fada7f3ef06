#include "service/storage/sqlite/LiveKeys.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(keys.Find(1), nullptr);
    EXPECT_EQ(keys.Find(2), nullptr);
    ASSERT_NE(keys.Find(3), nullptr);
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
    ASSERT_NE(keys.Find(7), nullptr);
    EXPECT_EQ(keys.Find(7)->id, 2);

    keys.ForgetIssuedBefore(305);
    EXPECT_EQ(keys.Find(7), nullptr);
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
        EXPECT_EQ(keys.Find(gone), nullptr) << gone;
    }
    ASSERT_NE(keys.Find(3), nullptr);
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

} // namespace
} // namespace service
