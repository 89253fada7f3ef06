/*
 * Checks platform::ReadNumericHost, which turns a host text into a 32-bit address or gives
 * nullopt. One table pairs accepted texts with the address they must give, the other lists texts
 * that must give none. Address builds most expected values, with the first part in the top byte.
 * Both loops stream the text under test, so a failure names its row.
 */
#include "platform/NumericHost.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Address(127, 0, 0, 1) is 0x7F000001, or 2130706433 in decimal, the number the one-part row
// spells out. The parts are not masked, so a value above 255 would spill into the byte to its
// left.
constexpr std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The last part fills whatever bytes the earlier ones leave: 258 in "10.1.258" is 1 * 256 + 2,
// giving the bytes 1 and 2. White space ends the number, and what follows it is ignored.
TEST(NumericHost, ReadsEveryFormTheAddressConversionTakes) {
    const struct {
        std::string text;
        std::uint32_t address;
    } cases[] = {
        {"127.0.0.1", Address(127, 0, 0, 1)},
        {"127.1", Address(127, 0, 0, 1)},      // the last part fills three bytes
        {"10.1.258", Address(10, 1, 1, 2)},    // ... or two
        {"2130706433", Address(127, 0, 0, 1)}, // one part: the whole address
        {"0x7f.0.0.1", Address(127, 0, 0, 1)}, // hexadecimal part
        {"0X7F000001", Address(127, 0, 0, 1)},
        {"0177.0.0.01", Address(127, 0, 0, 1)}, // octal parts
        {"0", 0},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},
        {"127.0.0.1\r", Address(127, 0, 0, 1)}, // a value cut from the directory with its CR
        {"127.0.0.1 trailing words", Address(127, 0, 0, 1)},
        {"1.2.3.4\n", Address(1, 2, 3, 4)},
        {"127.0.0.1\t", Address(127, 0, 0, 1)}, // a tab is white space too
        {"127.1\tjunk", Address(127, 0, 0, 1)},
        {"0x7f.1\t\tjunk", Address(127, 0, 0, 1)},
        {"1.2.3.4\v", Address(1, 2, 3, 4)},
        {"1.2.3.4\f", Address(1, 2, 3, 4)},
    };
    for (const auto& c : cases) {
        // The expected value is wrapped in an optional because "0" must give an address of zero,
        // which differs from nullopt.
        EXPECT_EQ(platform::ReadNumericHost(c.text), std::optional<std::uint32_t>(c.address)) << c.text;
    }
}

// The upper limit of the last part depends on its position: 65536 is one too many for two bytes,
// 16777216 for three and 4294967296 for four. "08" fails because a leading 0 means octal. The last
// row passes a length of 8 to keep the zero byte in the string, so a zero byte must not end the
// number as white space does.
TEST(NumericHost, NamesAndMalformedNumbersAreNotAddresses) {
    for (const std::string& text : std::vector<std::string>{"",
                                                            "localhost",
                                                            "scores.example.org",
                                                            "1.2.3.4.5",
                                                            "1.2.3.",
                                                            ".1.2.3",
                                                            "1..2",
                                                            "256.0.0.1",
                                                            "1.2.3.256",
                                                            "1.2.65536",
                                                            "1.16777216",
                                                            "4294967296",
                                                            "0x",
                                                            "0x.1",
                                                            "08",
                                                            "0.0.0.09",
                                                            "0xg",
                                                            "-1",
                                                            "+1",
                                                            " 1.2.3.4",
                                                            "1.2.3.4x",
                                                            "1e3",
                                                            "1.2.3.4\b",   // just below the tab
                                                            "1.2.3.4\x0e", // just above the CR
                                                            "99999999999999999999",
                                                            std::string("1.2.3.4\0", 8) + "x"}) {
        EXPECT_EQ(platform::ReadNumericHost(text), std::nullopt) << text;
    }
}

} // namespace
