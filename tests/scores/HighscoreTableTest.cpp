/*
 * Checks through a list of cases that EntryName builds a name from the low byte of each letter
 * cell and ends it at the first zero byte.
 */
#include "scores/HighscoreTable.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using scores::HighscoreEntry;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(EntryName, LowBytesUpToFirstZero) {
    struct Case {
        HighscoreEntry entry;
        std::string name;
    };
    // 321 is 0x141, whose low byte 0x41 is 'A'. 256, 512 and kMin are not zero, but their low
    // bytes are, so they end the name.
    const Case cases[] = {
        {{0, 'A', 'B', 'C'}, "ABC"}, {{0, 'A', 0, 'C'}, "A"},
        {{0, 0, 'B', 'C'}, ""},      {{0, 321, 'B', 0}, "AB"},
        {{0, -1, 0, 0}, "\xFF"},     {{0, -23, 233, 'x'}, "\xE9\xE9x"},
        {{0, 256, 'A', 'A'}, ""},    {{0, 'A', 'B', 512}, "AB"},
        {{0, kMin, 'A', 'A'}, ""},   {{0, 0x141, -1, 0xE9}, "A\xFF\xE9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scores::EntryName(c.entry), c.name)
            << c.entry.Letter1 << ' ' << c.entry.Letter2 << ' ' << c.entry.Letter3;
    }
}

} // namespace
