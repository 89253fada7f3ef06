/*
 * Checks two text helpers with tables: one gives the position of a token or -1, the other cuts a
 * piece by start and count and clamps both instead of failing.
 */
#include "net/TextPieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

TEST(FindFirst, GivesFirstPositionOrMinusOne) {
    struct Case {
        std::string_view text;
        std::string_view token;
        std::int64_t expected;
    };
    // A token longer than the text is not found, and case matters.
    const Case cases[] = {
        {"abc", "b", 1}, {"abab", "ab", 0}, {"xabab", "ab", 1},     {"abc", "x", -1},
        {"", "a", -1},   {"ab", "abc", -1}, {"Port:", "port:", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::FindFirst(c.text, c.token), c.expected) << c.text << " / " << c.token;
    }
}

TEST(CutPiece, ClampsStartAndCount) {
    constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kTiny = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t start;
        std::int64_t count;
        std::string_view expected;
    };
    // A negative start is moved to 0 before counting, so -2 with count 3 gives "hel", not "h".
    // With kHuge, adding start and count would overflow.
    const Case cases[] = {
        {1, 3, "ell"}, {0, 5, "hello"},    {-2, 3, "hel"}, {kTiny, 2, "he"}, {1, -1, ""}, {1, kTiny, ""},
        {3, 10, "lo"}, {1, kHuge, "ello"}, {4, 1, "o"},    {5, 1, ""},       {9, 2, ""},  {kHuge, kHuge, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::CutPiece("hello", c.start, c.count), c.expected) << c.start << ", " << c.count;
    }
    EXPECT_EQ(net::CutPiece("", 0, 5), "");
}

} // namespace
