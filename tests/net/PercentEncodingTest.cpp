/*
 * Checks percent-encoding in both directions: tables fix exact results, and a sweep over the 256
 * byte values feeds the encoder's output to the decoder and expects the byte back. The decoder
 * reports a broken escape as std::nullopt rather than as partly decoded text.
 */
#include "net/PercentEncoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

TEST(PercentEncode, EscapesAllButUnreservedBytes) {
    // The s suffix keeps the zero byte in the string; a plain literal would end before it.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"&", "%26"},
        {",", "%2C"},
        {"+", "%2B"},
        {"%", "%25"},
        {"\n", "%0A"},
        {"/", "%2F"},
        {"\xFF", "%FF"},
        {"\xE9", "%E9"},
        {"\0"s, "%00"},
        {"a b&c", "a%20b%26c"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(net::PercentEncode(bytes), text);
    }
}

TEST(PercentEncode, EveryByteValueRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const bool unreserved = kUnreserved.find(static_cast<char>(b)) != std::string_view::npos;
        // Room for three characters and the terminating zero, as in %0A for byte 10.
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", b);
        EXPECT_EQ(net::PercentEncode(one), unreserved ? one : std::string(escaped)) << b;
        EXPECT_EQ(net::PercentDecode(net::PercentEncode(one)), one) << b;
        all += one;
    }
    EXPECT_EQ(net::PercentDecode(net::PercentEncode(all)), all);
}

TEST(PercentDecode, AcceptsEitherHexCase) {
    // Decoding is one pass: %2541 gives %41, not A. A plus stays a plus.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"%41", "A"},   {"%2c", ","}, {"%2C", ","},     {"%e9", "\xE9"},  {"%E9", "\xE9"},
        {"%fF", "\xFF"}, {"%00", "\0"s}, {"+", "+"},   {"a%20b", "a b"}, {"%2541", "%41"}, {"plain", "plain"},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(net::PercentDecode(text), bytes) << text;
    }
}

TEST(PercentDecode, RefusesIncompleteEscapes) {
    // Two hex digits must follow the percent sign directly, so a blank or sign before them is
    // refused.
    for (const char* text : {"%", "%4", "abc%", "abc%4", "%G1", "%1G", "% 41", "%%41", "%-1", "%+1", "%x41"}) {
        EXPECT_EQ(net::PercentDecode(text), std::nullopt) << text;
    }
}

} // namespace
