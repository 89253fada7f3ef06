/*
 * Checks the conversion between 32-bit numbers and decimal text in both directions, with fixed
 * cases and with a walk across the whole range.
 */
#include "net/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct ReadCase {
    std::string text;
    std::int32_t expected;
};

TEST(ReadNumber, ReadsLikeTheOldReader) {
    // White space, then one optional sign, then digits up to the first other character; no digits
    // give 0. Larger values wrap modulo 2^32: -2147483649 + 4294967296 = 2147483647. The "\xA0"
    // literal is split from "5" because the escape would otherwise take the 5 as another hex
    // digit.
    const ReadCase cases[] = {
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"x12", 0},
        {"0", 0},
        {"210", 210},
        {"  +0210x", 210},
        {"\t\n\v\f\r 42", 42},
        {"2.10", 2},
        {"1 2", 1},
        {"-1", -1},
        {"-0", 0},
        {"+-5", 0},
        {"--5", 0},
        {"- 5", 0},
        {"\xA0"
         "5",
         0}, // not white space to the reader
        {"2147483647", kMax},
        {"2147483648", kMin},
        {"-2147483648", kMin},
        {"-2147483649", kMax},
        {"4294967295", -1},
        {"4294967296", 0},
        {"4294967297", 1},
        {"99999999999", 1215752191}, // 99999999999 - 23 * 2^32
        {"00000000000000000000007", 7},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(net::ReadNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

// kMin is the case to watch: its positive counterpart does not fit in 32 bits.
TEST(WriteNumber, WritesPlainDecimal) {
    const std::pair<std::int32_t, std::string> cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {210, "210"},
        {-1000000000, "-1000000000"},
        {kMax, "2147483647"},
        {kMin, "-2147483648"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(net::WriteNumber(value), text);
    }
}

TEST(WriteNumber, MatchesStandardLibraryAndReadsBackAcrossTheRange) {
    // Steps through the whole 32-bit range, both ends included.
    for (std::int64_t value = kMin; value <= kMax; value += 9'999'991) {
        // The counter is 64 bits wide because the last step goes beyond kMax, which would overflow
        // a 32-bit one.
        const auto v = static_cast<std::int32_t>(value);
        const std::string text = net::WriteNumber(v);
        ASSERT_EQ(text, std::to_string(v));
        ASSERT_EQ(net::ReadNumber(text), v) << text;
    }
    // The steps from kMin stop 4,971,156 short of kMax, so the upper end is checked on its own.
    EXPECT_EQ(net::ReadNumber(net::WriteNumber(kMax)), kMax);
}

} // namespace
