// The server behind balancers: whose word on the client's address it takes, which caps a
// balancer is spared, and connections handed on by a TCP balancer with a PROXY protocol header.
// The server here answers each request with the client it saw, so the tests read it back.
#include "RawClient.h"

#include "service/http/HttpServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace service::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRequest = "GET /x HTTP/1.0\r\n\r\n";
constexpr std::string_view kKeptRequest = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";
constexpr const char* kProxy = "127.0.0.1"; // the trusted balancer; any other 127.0.0.x is not

class ProxyServerTest : public ::testing::Test {
protected:
    HttpServerOptions options;
    std::uint16_t port = 0;
    std::uint16_t proxyPort = 0;

    ProxyServerTest() {
        options.logRequests = false;
        EXPECT_TRUE(options.trustedProxies.Add(std::string(kProxy) + "/32"));
    }

    void TearDown() override { server_.Stop(5s); }

    void Start(bool proxyProtocol = false) {
        std::string error;
        const auto listener = BindListener("127.0.0.1", 0, error);
        ASSERT_TRUE(listener) << error;
        port = ListeningPort(*listener);
        int proxyListener = -1;
        if (proxyProtocol) {
            const auto bound = BindListener("127.0.0.1", 0, error);
            ASSERT_TRUE(bound) << error;
            proxyListener = *bound;
            proxyPort = ListeningPort(proxyListener);
        }
        ASSERT_TRUE(server_.Start(
            *listener,
            [](const HttpRequest& request, Reply reply) {
                reply(HttpResponse{200, "text/plain", request.client, {}});
            },
            options, error, proxyListener))
            << error;
    }

    // The client the server saw for `request` sent from `source` to `to`; what came back when
    // it was no answer.
    static std::string SeenAs(std::uint16_t to, std::string_view bytes, const std::string& source) {
        RawOptions from;
        from.source = source;
        from.timeout = 5s;
        const auto reply = RawExchange(to, bytes, from);
        return reply.bytes.starts_with("HTTP/1.1 200 ") ? BodyOf(reply.bytes) : "no answer: " + reply.bytes;
    }

    // A kept connection that has had its answer, from `source`, its bytes starting with `header`.
    std::unique_ptr<KeptConnection> IdleKept(std::uint16_t to, const std::string& source, const std::string& header) {
        auto connection = std::make_unique<KeptConnection>(to, 5s, source);
        EXPECT_TRUE(connection->Send(header + std::string(kKeptRequest)));
        EXPECT_TRUE(connection->ReadAnswer().starts_with("HTTP/1.1 200 ")) << source << " " << header;
        return connection;
    }

private:
    HttpServer server_;
};

std::string WithHeaders(const std::string& headers) {
    return "GET /x HTTP/1.0\r\n" + headers + "\r\n";
}

TEST_F(ProxyServerTest, OnlyATrustedProxyNamesTheClient) {
    Start();
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {kProxy, "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n", "203.0.113.7"},
        {kProxy, "x-forwarded-for: [2001:db8::7]:4711\r\n", "2001:db8::7"},
        // Two lines of the field are one list, in their order.
        {kProxy, "X-Forwarded-For: 198.51.100.1\r\nX-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7"},
        {kProxy, "", kProxy},
        {kProxy, "X-Forwarded-For: unknown\r\n", kProxy},
        // The field the balancers do not write is the player's own.
        {kProxy, "Forwarded: for=203.0.113.7\r\n", kProxy},
        // A player straight at the service names no one.
        {"127.0.0.2", "X-Forwarded-For: 203.0.113.7\r\n", "127.0.0.2"},
        {"127.0.0.2", "X-Forwarded-For: 127.0.0.2, 203.0.113.7\r\n", "127.0.0.2"},
    };
    for (const auto& [source, headers, expected] : cases) {
        EXPECT_EQ(SeenAs(port, WithHeaders(headers), source), expected) << source << " " << headers;
    }
}

TEST_F(ProxyServerTest, BalancersWritingForwardedAreReadThere) {
    options.forwardedHeader = ForwardedHeader::Forwarded;
    Start();
    EXPECT_EQ(SeenAs(port, WithHeaders("Forwarded: for=198.51.100.1, for=\"[2001:db8::7]:80\";proto=http\r\n"), kProxy),
              "2001:db8::7");
    EXPECT_EQ(SeenAs(port, WithHeaders("X-Forwarded-For: 203.0.113.7\r\n"), kProxy), kProxy);
}

TEST_F(ProxyServerTest, TheCapsCountEachAddressAndSpareTrustedProxies) {
    options.perAddressConnectionLimit = 2;
    options.perNetworkConnectionLimit = 3; // all of 127.0.0.0/24
    Start();
    std::vector<std::unique_ptr<KeptConnection>> held;
    for (const auto* source : {"127.0.0.2", "127.0.0.2"}) {
        held.push_back(IdleKept(port, source, ""));
    }
    EXPECT_TRUE(SeenAs(port, kRequest, "127.0.0.2").starts_with("no answer")) << "a third from one address";
    held.push_back(IdleKept(port, "127.0.0.3", ""));
    EXPECT_TRUE(SeenAs(port, kRequest, "127.0.0.4").starts_with("no answer")) << "a fourth from one network";
    // The balancer holds more than either cap, and takes no room from the network's players.
    for (int i = 0; i < 4; ++i) {
        held.push_back(IdleKept(port, kProxy, "")); // answered only when let in
    }
    EXPECT_EQ(SeenAs(port, kRequest, kProxy), kProxy);
}

std::string Bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int v : values) {
        text.push_back(static_cast<char>(v));
    }
    return text;
}

std::string V2Tcp4(unsigned char command, std::initializer_list<int> source) {
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += Bytes({0x20 | command, 0x11, 0, 12});
    return header + Bytes(source) + Bytes({127, 0, 0, 1, 0xc8, 0x22, 0, 80});
}

TEST_F(ProxyServerTest, AHeaderFromATrustedBalancerNamesTheClient) {
    Start(true);
    const std::tuple<std::string, const char*> cases[] = {
        {"PROXY TCP4 203.0.113.7 127.0.0.1 51234 80\r\n", "203.0.113.7"},
        {"PROXY TCP6 2001:db8::7 ::1 51234 80\r\n", "2001:db8::7"},
        {"PROXY UNKNOWN\r\n", kProxy},
        {V2Tcp4(1, {198, 51, 100, 9}), "198.51.100.9"},
        {V2Tcp4(0, {198, 51, 100, 9}), kProxy}, // LOCAL: the balancer's own check
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(SeenAs(proxyPort, header + std::string(kRequest), kProxy), expected) << header;
    }
    // The header's client is the one a forwarded field would be checked against: no field is read.
    EXPECT_EQ(SeenAs(proxyPort,
                     "PROXY TCP4 203.0.113.7 127.0.0.1 51234 80\r\n" + WithHeaders("X-Forwarded-For: 198.51.100.1\r\n"),
                     kProxy),
              "203.0.113.7");
}

TEST_F(ProxyServerTest, TheProxyListenerClosesUntrustedPeersLateAndBrokenHeaders) {
    options.proxyHeaderTimeout = 300ms;
    Start(true);
    const std::tuple<const char*, std::string> cases[] = {
        {"127.0.0.2", "PROXY TCP4 203.0.113.7 127.0.0.1 51234 80\r\n" + std::string(kRequest)},
        {kProxy, std::string(kRequest)},                 // no header at all
        {kProxy, "PROXY TCP4 203.0.113.7 127.0.0.1 51"}, // one that never ends
        {kProxy, ""},                                    // nothing sent
    };
    for (const auto& [source, bytes] : cases) {
        RawOptions from;
        from.source = source;
        from.timeout = 5s;
        const auto reply = RawExchange(proxyPort, bytes, from);
        EXPECT_TRUE(reply.connected) << source << " " << bytes;
        EXPECT_EQ(reply.bytes, "") << source << " " << bytes;
        EXPECT_FALSE(reply.timedOut) << source << " " << bytes;
    }
    // The plain listener serves as before.
    EXPECT_EQ(SeenAs(port, kRequest, "127.0.0.2"), "127.0.0.2");
}

TEST_F(ProxyServerTest, BehindAHeaderTheCapsCountTheClient) {
    options.perAddressConnectionLimit = 1;
    Start(true);
    const std::string player = "PROXY TCP4 203.0.113.7 127.0.0.1 51234 80\r\n";
    const auto held = IdleKept(proxyPort, kProxy, player);
    EXPECT_TRUE(SeenAs(proxyPort, player + std::string(kRequest), kProxy).starts_with("no answer"));
    EXPECT_EQ(SeenAs(proxyPort, "PROXY TCP4 203.0.113.8 127.0.0.1 51234 80\r\n" + std::string(kRequest), kProxy),
              "203.0.113.8");
}

} // namespace
} // namespace service::test
