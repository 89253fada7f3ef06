// What the service reads from its balancers: the blocks the operator trusts, the client a
// forwarded header names, and the PROXY protocol header a TCP balancer sends first.
#include "service/http/ForwardedFor.h"
#include "service/http/ProxyHeader.h"
#include "service/http/TrustedProxies.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace service::test {
namespace {

using State = ProxyHeaderRead::State;

// A list that fails to parse fails the test here, where the blocks can still be named.
TrustedProxies Trusting(std::string_view blocks) {
    TrustedProxies trusted;
    EXPECT_TRUE(trusted.Add(blocks)) << blocks;
    return trusted;
}

bool Trusts(const TrustedProxies& trusted, std::string_view address) {
    const auto ip = ParseIpAddress(address);
    // A mistyped address would otherwise count as not trusted and let a case expecting false pass
    // for the wrong reason.
    EXPECT_TRUE(ip) << address;
    return ip && trusted.Contains(*ip);
}

TEST(TrustedProxiesTest, BlocksMatchTheirAddressesWhicheverWayTheyAreWritten) {
    const auto trusted = Trusting("192.0.2.0/24, 10.1.2.3,2001:db8:1::/48");
    const std::tuple<const char*, bool> cases[] = {
        {"192.0.2.0", true},        {"192.0.2.255", true}, {"192.0.3.0", false},
        {"::ffff:192.0.2.9", true}, // an IPv4 peer on an IPv6 socket
        {"10.1.2.3", true},         {"10.1.2.4", false},   {"2001:db8:1:ffff::1", true},
        {"2001:db8:2::1", false},   {"::1", false},        {"127.0.0.1", false},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(Trusts(trusted, address), expected) << address;
    }
    TrustedProxies everyone;
    ASSERT_TRUE(everyone.Add("0.0.0.0/0"));
    EXPECT_TRUE(Trusts(everyone, "203.0.113.1"));
    EXPECT_FALSE(Trusts(everyone, "2001:db8::1")); // all of IPv4 is not all of IPv6
    EXPECT_TRUE(TrustedProxies{}.Empty());
}

TEST(TrustedProxiesTest, RefusesWhatIsNoBlockAndKeepsNoneOfAListWithOne) {
    for (const char* bad : {"", "192.0.2.0/33", "2001:db8::/129", "192.0.2.7/24", "192.0.2.0/", "192.0.2.0/x",
                            "host.example", "192.0.2.0/24,", "192.0.2.0/-1", "192.0.2.0/024", "[::1]", "::1/ 64"}) {
        TrustedProxies trusted;
        EXPECT_FALSE(trusted.Add(bad)) << bad;
        EXPECT_TRUE(trusted.Empty()) << bad;
    }
    TrustedProxies trusted;
    // The first entry is valid by itself. It must not stay behind when a later one fails, so Add
    // takes the whole list or nothing.
    EXPECT_FALSE(trusted.Add("192.0.2.0/24,nonsense"));
    EXPECT_TRUE(trusted.Empty());
}

// A hop that holds no address is an empty optional, kept in its place in the list. "peer" stands
// for no client found among the hops.
std::string ClientOf(const std::vector<std::optional<IpAddress>>& hops, const TrustedProxies& trusted) {
    const auto client = ClientAmong(hops, trusted);
    return client ? IpAddressText(*client) : "peer";
}

TEST(ForwardedForTest, TheLastHopNotItselfTrustedIsTheClient) {
    const auto trusted = Trusting("10.0.0.0/8");
    const std::tuple<const char*, const char*> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"1.1.1.1, 203.0.113.7", "203.0.113.7"},           // the player wrote the first
        {"1.1.1.1, 203.0.113.7, 10.0.0.2", "203.0.113.7"}, // a second trusted balancer
        {"10.0.0.9, 10.0.0.2", "10.0.0.9"},                // all trusted: the first
        {"203.0.113.7:4711", "203.0.113.7"},
        {"[2001:db8::7]:4711", "2001:db8::7"},
        {"[2001:db8::7]", "2001:db8::7"},
        {" 2001:db8::7 ", "2001:db8::7"},
        {"::ffff:203.0.113.7", "203.0.113.7"},
        {"1.1.1.1, unknown", "peer"}, // no address: not the one before it either
        {"1.1.1.1, _hidden", "peer"},
        {"1.1.1.1,", "peer"},
        {"", "peer"},
        {"203.0.113.7:99999", "peer"},
        {"[203.0.113.7]", "peer"},
        {"[2001:db8::7", "peer"},
        {"2001:db8::7:80:", "peer"},
        {"1.1.1.1, \"", "peer"},
        {"\"1.1.1.1, 203.0.113.7", "203.0.113.7"}, // a quote opened by the player hides nothing
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(ClientOf(XForwardedForHops(header), trusted), expected) << header;
    }
}

TEST(ForwardedForTest, ForwardedNamesTheClientInFor) {
    const auto trusted = Trusting("10.0.0.0/8");
    const std::tuple<const char*, const char*> cases[] = {
        {"for=203.0.113.7", "203.0.113.7"},
        {"For=203.0.113.7;proto=http;by=10.0.0.2", "203.0.113.7"},
        {"proto=https; for=\"203.0.113.7:80\"", "203.0.113.7"},
        {"for=\"[2001:db8::7]:4711\"", "2001:db8::7"},
        {"for=\"[2001:db8::7]\"", "2001:db8::7"},
        {"for=1.1.1.1, for=203.0.113.7", "203.0.113.7"},
        {"for=203.0.113.7, for=10.0.0.2", "203.0.113.7"},
        {"for=1.1.1.1, for=unknown", "peer"},
        {"for=1.1.1.1, for=_gazonk", "peer"},
        {"for=1.1.1.1, proto=http", "peer"},               // the last hop names no client
        {"for=1.1.1.1;for=203.0.113.7", "peer"},           // two in one hop
        {"for=\"203.0.113.7", "peer"},                     // a quote never closed
        {"for=\"1.1.1.1, for=203.0.113.7", "203.0.113.7"}, // nor does a player's quote hide a hop
        {"for=[2001:db8::7]", "2001:db8::7"},
        {"for=\"2001:db8::7\"", "2001:db8::7"},
        {"", "peer"},
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(ClientOf(ForwardedHops(header), trusted), expected) << header;
    }
}

// Feeds `header` as the listener does, never more than asked for; the result, and how many
// bytes were taken.
std::pair<ProxyHeaderRead, std::size_t> ReadInSteps(std::string_view sent) {
    std::string taken;
    while (true) {
        const auto read = ReadProxyHeader(taken);
        if (read.state != State::More) {
            return {read, taken.size()};
        }
        // More with a count of zero would take nothing and make no progress.
        EXPECT_GT(read.more, 0u);
        // What was sent ends before the part asked for is complete. The state stays More and the
        // incomplete part is not taken, so a caller expecting Whole or Bad fails.
        if (taken.size() + read.more > sent.size()) {
            return {read, taken.size()};
        }
        taken.append(sent.substr(taken.size(), read.more));
    }
}

std::string SourceOf(const ProxyHeaderRead& read) {
    return read.source ? IpAddressText(*read.source) + " " + std::to_string(read.sourcePort) : "peer";
}

std::string V2(unsigned char versionCommand, unsigned char family, std::string addresses) {
    // The length is given because the signature contains a zero byte, at which a plain C string
    // would end.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header.push_back(static_cast<char>(versionCommand));
    header.push_back(static_cast<char>(family));
    // The length counts only what follows these 16 bytes, high byte first: 12 bytes of addresses
    // give 0x00 0x0c, 216 give 0x00 0xd8.
    header.push_back(static_cast<char>(addresses.size() >> 8));
    header.push_back(static_cast<char>(addresses.size() & 0xff));
    return header + addresses;
}

// Takes ints because a value above 127, such as 203, does not fit a signed char and would not
// compile in a list of them.
std::string Bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int v : values) {
        text.push_back(static_cast<char>(v));
    }
    return text;
}

TEST(ProxyHeaderTest, WholeHeadersNameTheClientAndNothingAfterThemIsTaken) {
    // Source address, destination address, source port, destination port: 4 + 4 + 2 + 2 = 12
    // bytes. Ports are high byte first, so 0xc8 0x22 is 200 * 256 + 34 = 51234.
    const std::string v4 = Bytes({203, 0, 113, 7, 198, 51, 100, 1, 0xc8, 0x22, 0, 80});
    std::string v6 = Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    // The destination is left all zero, as only the source is compared. With two 16-byte addresses
    // and two ports the block is 36 bytes.
    v6 += std::string(16, '\0') + Bytes({0, 99, 0, 80});
    // In version 2 the first byte holds the version in its high half and the command in its low
    // half: 0x21 is PROXY, 0x20 LOCAL. Bytes after the addresses count in the length, so
    // "extensions" makes it 22, and all of them must be taken though they change nothing in the
    // result.
    const std::tuple<std::string, std::string> cases[] = {
        {"PROXY TCP4 203.0.113.7 198.51.100.1 51234 80\r\n", "203.0.113.7 51234"},
        {"PROXY TCP6 2001:db8::7 2001:db8::1 65535 80\r\n", "2001:db8::7 65535"},
        {"PROXY UNKNOWN\r\n", "peer"},
        {"PROXY UNKNOWN ffff:f...f ffff:f...f 65535 65535\r\n", "peer"},
        {"PROXY TCP4 255.255.255.255 255.255.255.255 65535 65535\r\n", "255.255.255.255 65535"},
        {V2(0x21, 0x11, v4), "203.0.113.7 51234"},
        {V2(0x21, 0x21, v6), "2001:db8::7 99"},
        {V2(0x21, 0x11, v4 + "extensions"), "203.0.113.7 51234"},
        {V2(0x20, 0x11, v4), "peer"},                    // LOCAL: the balancer's own check
        {V2(0x21, 0x00, ""), "peer"},                    // unspecified
        {V2(0x21, 0x31, std::string(216, 'u')), "peer"}, // a local socket
    };
    // Follows each header directly, so that a reader asking for too much would take bytes of the
    // request and show it in the count.
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    for (const auto& [header, expected] : cases) {
        const auto [read, taken] = ReadInSteps(header + request);
        ASSERT_EQ(read.state, State::Whole) << header;
        EXPECT_EQ(taken, header.size()) << header;
        EXPECT_EQ(read.length, header.size()) << header;
        EXPECT_EQ(SourceOf(read), expected) << header;
    }
    // The longest line version 1 allows is whole; one byte more is not.
    const std::string longest = "PROXY UNKNOWN " + std::string(kProxyV1Longest - 16, 'x') + "\r\n";
    // The prefix is 14 characters and the line end 2, hence the 16 subtracted above.
    ASSERT_EQ(longest.size(), kProxyV1Longest);
    EXPECT_EQ(ReadInSteps(longest + request).first.state, State::Whole);
    // Replaces the 14-character prefix with one of 15, which makes the line exactly one byte too
    // long.
    EXPECT_EQ(ReadInSteps("PROXY UNKNOWN x" + longest.substr(14) + request).first.state, State::Bad);
}

TEST(ProxyHeaderTest, WhatIsNoHeaderIsRefused) {
    const std::string v4 = Bytes({203, 0, 113, 7, 198, 51, 100, 1, 0xc8, 0x22, 0, 80});
    // The version 2 cases carry a length that matches their bytes, so they are refused for their
    // content: 11 bytes where IPv4 needs 12, 12 where IPv6 needs 36. The last is 16 +
    // (kProxyV2Longest - 16 + 1) bytes, one over the limit.
    const std::string cases[] = {
        "GET / HTTP/1.0\r\n\r\n",
        "PROXY TCP4 203.0.113.7 198.51.100.1 51234\r\n",
        "PROXY TCP4 203.0.113.7 198.51.100.1 51234 80 9\r\n",
        "PROXY TCP4 2001:db8::7 198.51.100.1 51234 80\r\n", // the family's own way of writing
        "PROXY TCP6 203.0.113.7 2001:db8::1 51234 80\r\n",
        "PROXY TCP4 203.0.113.7 198.51.100.1 65536 80\r\n",
        "PROXY TCP4 203.0.113.7 198.51.100.1 051234 80\r\n",
        "PROXY TCP4 203.0.113.7 198.51.100.1 -1 80\r\n",
        "PROXY TCP4  203.0.113.7 198.51.100.1 51234 80\r\n",
        "PROXY TCP4 203.0.113.7 198.51.100.1 51234 80\n",
        "PROXY UNKNOWN a\nb\r\n", // a line feed of its own ends no line
        "PROXY UDP4 203.0.113.7 198.51.100.1 51234 80\r\n",
        "proxy TCP4 203.0.113.7 198.51.100.1 51234 80\r\n",
        "PROXY TCP4 203.0.113.07 198.51.100.1 51234 80\r\n",
        V2(0x11, 0x11, v4),               // version 1 in a version 2 header
        V2(0x22, 0x11, v4),               // no such command
        V2(0x21, 0x11, v4.substr(0, 11)), // too short for its addresses
        V2(0x21, 0x21, v4),
        V2(0x21, 0x11, std::string(kProxyV2Longest - 16 + 1, 'x')),
    };
    for (const auto& header : cases) {
        // The request behind each header gives the reader bytes to go on with, so a refusal has to
        // come from the header itself and not from the input running out.
        EXPECT_EQ(ReadInSteps(header + "GET / HTTP/1.0\r\n\r\n").first.state, State::Bad) << header;
    }
}

TEST(ProxyHeaderTest, APartAskedForNeverReachesPastTheShortestHeaderItCouldBe) {
    // Bytes that could still start a header ask for more, and no more than could be header.
    const std::string v2Start("\r\n\r\n\0\r\nQUIT\n\x21\x11", 14);
    // The shortest header is "PROXY UNKNOWN" with its line end, 15 bytes, so an empty start asks
    // for 15 and "PRO" for 12. Past that length a version 1 line asks for 2, its shortest possible
    // end, or 1 after a carriage return. Version 2 goes from 14 bytes to 15, then to 16, and only
    // then knows its length: 0x00 0x0c asks for 12.
    const std::tuple<std::string, std::size_t> cases[] = {
        {"", 15},
        {"PRO", 12},
        {"PROXY TCP4 1.2", 1},
        {"PROXY UNKNOWN\r", 1},
        {"PROXY TCP4 1.2.3.4 ", 2},
        {"PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r", 1},
        {v2Start, 1},
        {v2Start + std::string(1, '\0'), 1},
        {v2Start + std::string("\x00\x0c", 2), 12},
    };
    for (const auto& [bytes, more] : cases) {
        const auto read = ReadProxyHeader(bytes);
        EXPECT_EQ(read.state, State::More) << bytes;
        EXPECT_EQ(read.more, more) << bytes;
    }
}

} // namespace
} // namespace service::test
