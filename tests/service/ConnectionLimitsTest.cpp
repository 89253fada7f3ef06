// What one connection, and one network, may hold of the server: request budgets, lifetimes,
// room made when busy, the per-network cap, and requests that announce a body. The server here
// answers every request with a short text of its own, so the tests see the connections alone.
#include "RawClient.h"

#include "service/http/ClientAddress.h"
#include "service/http/HttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace service::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKeptRequest = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";

// How many answers `bytes` holds: status lines at its start or at the start of a line (every
// body here ends with a line feed).
std::size_t StatusLines(const std::string& bytes) {
    std::size_t count = 0;
    for (std::size_t at = bytes.find("HTTP/1."); at != std::string::npos; at = bytes.find("HTTP/1.", at + 1)) {
        count += at == 0 || bytes[at - 1] == '\n' ? 1 : 0;
    }
    return count;
}

std::string NetworkOfText(const std::string& address) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return NetworkOf(reinterpret_cast<const sockaddr*>(&v4));
    }
    EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr), 1) << address;
    v6.sin6_family = AF_INET6;
    return NetworkOf(reinterpret_cast<const sockaddr*>(&v6));
}

TEST(NetworkOfTest, IPv4CountsPerSlash24AndIPv6PerSlash56) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"192.0.2.7", "192.0.2.200", true},
        {"192.0.2.7", "192.0.3.7", false},
        {"192.0.2.7", "::ffff:192.0.2.9", true}, // IPv4 written as IPv6
        {"2001:db8:1:200::1", "2001:db8:1:2ff:ffff::1", true},
        {"2001:db8:1:200::1", "2001:db8:1:300::1", false},
        {"192.0.2.7", "::ffff:192.0.3.7", false},
        {"0.0.0.0", "::", false}, // families never share a network
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(NetworkOfText(a) == NetworkOfText(b), same) << a << " and " << b;
        EXPECT_FALSE(NetworkOfText(a).empty()) << a;
    }
}

class ConnectionLimitsTest : public ::testing::Test {
protected:
    HttpServerOptions options;
    std::chrono::milliseconds answerDelay{0}; // answers come this late, from another thread
    std::atomic<int> handled{0};
    std::uint16_t port = 0;

    ConnectionLimitsTest() { options.logRequests = false; }

    void TearDown() override {
        server_.Stop(5s); // no answer is left due, so this cannot fail on its own
        std::lock_guard lock(mutex_);
        for (auto& thread : repliers_) {
            thread.join();
        }
    }

    void Start() {
        std::string error;
        const auto listener = BindListener("127.0.0.1", 0, error);
        ASSERT_TRUE(listener) << error;
        port = ListeningPort(*listener);
        ASSERT_TRUE(server_.Start(
            *listener, [this](const HttpRequest&, Reply reply) { Handle(std::move(reply)); }, options, error))
            << error;
    }

    // A request from `source` on a connection of its own, HTTP/1.0 as the launcher sends it.
    RawReply Once(const std::string& source = "127.0.0.1") {
        RawOptions from;
        from.source = source;
        from.timeout = 5s;
        return RawExchange(port, "GET /x HTTP/1.0\r\n\r\n", from);
    }

    bool Answered(const std::string& source = "127.0.0.1") { return Once(source).bytes.starts_with("HTTP/1.1 200 "); }

    // A kept connection from `source` that has had one answer: idle from now on.
    std::unique_ptr<KeptConnection> IdleKept(const std::string& source = "127.0.0.1") {
        auto connection = std::make_unique<KeptConnection>(port, 5s, source);
        EXPECT_TRUE(connection->Send(kKeptRequest));
        EXPECT_TRUE(connection->ReadAnswer().starts_with("HTTP/1.1 200 "));
        return connection;
    }

    std::size_t IdleCut() const { return server_.IdleConnectionsCutOff(); }
    std::size_t SlowCut() const { return server_.SlowConnectionsCutOff(); }

private:
    void Handle(Reply reply) {
        const int n = ++handled;
        HttpResponse answer{200, "text/plain", "ok " + std::to_string(n) + "\n", {}};
        if (answerDelay == 0ms) {
            return reply(std::move(answer));
        }
        std::lock_guard lock(mutex_);
        repliers_.emplace_back([delay = answerDelay, reply = std::move(reply), answer = std::move(answer)] {
            std::this_thread::sleep_for(delay);
            reply(answer);
        });
    }

    std::mutex mutex_;
    std::vector<std::thread> repliers_;
    HttpServer server_;
};

TEST_F(ConnectionLimitsTest, AKeptConnectionEndsWithTheAnswerToItsLastBudgetedRequest) {
    options.requestsPerConnection = 3;
    Start();
    KeptConnection kept(port);
    // Four requests at once: three answers, the last saying so, then the end of the stream.
    ASSERT_TRUE(kept.Send(std::string(kKeptRequest) + std::string(kKeptRequest) + std::string(kKeptRequest) +
                          std::string(kKeptRequest)));
    for (int i = 1; i <= 3; ++i) {
        const auto answer = kept.ReadAnswer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
        EXPECT_EQ(HeadOf(answer).find("Connection: close") != std::string::npos, i == 3) << answer;
    }
    EXPECT_TRUE(kept.ClosedByServer(2s));
    EXPECT_EQ(kept.ReadAnswer(), "");
    EXPECT_EQ(handled, 3);
}

TEST_F(ConnectionLimitsTest, AKeptConnectionEndsAtItsLifetime) {
    options.connectionLifetime = 1500ms;
    options.headTimeout = 10s;
    options.connectionTimeoutSeconds = 30;
    Start();
    const auto started = std::chrono::steady_clock::now();
    KeptConnection idle(port);
    ASSERT_TRUE(idle.Send(kKeptRequest));
    ASSERT_TRUE(idle.ReadAnswer().starts_with("HTTP/1.1 200 "));
    // One with a request in flight when its time is up gets the answer, and then its end.
    answerDelay = 1s;
    KeptConnection busy(port);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(busy.Send(kKeptRequest));
    // Idle since its answer: cut at the end of its lifetime, long before any other limit.
    EXPECT_TRUE(idle.ClosedByServer(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(IdleCut(), 1u);
    const auto late = busy.ReadAnswer();
    EXPECT_TRUE(late.starts_with("HTTP/1.1 200 ")) << late;
    EXPECT_NE(HeadOf(late).find("\r\nConnection: close\r\n"), std::string::npos) << late;
    EXPECT_TRUE(busy.ClosedByServer(2s));
}

TEST_F(ConnectionLimitsTest, WhenBusyIdleKeptConnectionsGoFirstLongestIdleFirst) {
    options.connectionLimit = 10; // busy above 8
    options.headTimeout = 20s;
    options.busyHeadTimeout = 20s; // no head deadline falls within the test
    Start();
    std::vector<std::unique_ptr<KeptConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(IdleKept());
        std::this_thread::sleep_for(20ms); // idle since distinct moments
    }
    // Four clients still sending their heads, which are not idle.
    std::vector<std::unique_ptr<KeptConnection>> sending;
    for (int i = 0; i < 4; ++i) {
        sending.push_back(std::make_unique<KeptConnection>(port, 5s));
        ASSERT_TRUE(sending.back()->Send("GET /x HTTP/1.1\r\nHo"));
    }
    std::this_thread::sleep_for(100ms); // all eight counted
    EXPECT_EQ(IdleCut(), 0u);
    // Each newcomer makes the server busy: one idle connection, the one idle longest, makes
    // room for it. Two newcomers stay, sending their heads; a launcher's request comes third.
    const auto onlyFirstCut = [&](std::size_t cut) {
        for (std::size_t i = 0; i < idle.size(); ++i) {
            EXPECT_EQ(idle[i]->ClosedByServer(i < cut ? 2000ms : 0ms), i < cut) << "idle " << i << " after " << cut;
        }
        EXPECT_EQ(IdleCut(), cut);
    };
    for (std::size_t cut = 1; cut <= 2; ++cut) {
        sending.push_back(std::make_unique<KeptConnection>(port, 5s));
        ASSERT_TRUE(sending.back()->Send("GET /x HTTP/1.1\r\nHo"));
        onlyFirstCut(cut);
    }
    EXPECT_TRUE(Answered());
    onlyFirstCut(3);
    for (auto& connection : sending) {
        EXPECT_FALSE(connection->ClosedByServer(0ms));
        ASSERT_TRUE(connection->Send("st: t\r\n\r\n"));
        EXPECT_TRUE(connection->ReadAnswer().starts_with("HTTP/1.1 200 "));
    }
    EXPECT_EQ(SlowCut(), 0u);
}

TEST_F(ConnectionLimitsTest, WhenBusyHeadDeadlinesShortenAndKeptConnectionsEndWithTheirAnswer) {
    options.connectionLimit = 20; // busy above 16, well below the last twentieth
    options.headTimeout = 20s;
    options.busyHeadTimeout = 1500ms;
    options.connectionTimeoutSeconds = 30;
    Start();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<KeptConnection>> slow;
    for (int i = 0; i < 17; ++i) {
        slow.push_back(std::make_unique<KeptConnection>(port, 5s));
        ASSERT_TRUE(slow.back()->Send("GET /x HTTP/1.1\r\nHo"));
    }
    // Busy: a kept connection gets its answer, and then its end.
    KeptConnection tenth(port, 5s); // the 18th
    ASSERT_TRUE(tenth.Send(kKeptRequest));
    const auto answer = tenth.ReadAnswer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_NE(HeadOf(answer).find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(tenth.ClosedByServer(2s));
    // The heads still coming are cut at the shorter deadline, long before the usual one.
    for (auto& connection : slow) {
        EXPECT_TRUE(connection->ClosedByServer(5s));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(SlowCut(), 17u);
    // No longer busy: a kept connection stays kept.
    KeptConnection calm(port, 5s);
    ASSERT_TRUE(calm.Send(kKeptRequest));
    const auto kept = calm.ReadAnswer();
    EXPECT_TRUE(kept.starts_with("HTTP/1.1 200 ")) << kept;
    EXPECT_EQ(HeadOf(kept).find("Connection: close"), std::string::npos) << kept;
    EXPECT_FALSE(calm.ClosedByServer(300ms));
}

TEST_F(ConnectionLimitsTest, WhenBusyWithNoneIdleTheHeadWaitingLongestMakesRoom) {
    options.connectionLimit = 10; // busy above 8
    options.headTimeout = 20s;
    options.busyHeadTimeout = 4s; // heads that waited 2 s may make room
    options.connectionTimeoutSeconds = 30;
    Start();
    std::vector<std::unique_ptr<KeptConnection>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<KeptConnection>(port, 5s));
        ASSERT_TRUE(slow.back()->Send("GET /x HTTP/1.1\r\nHo"));
        std::this_thread::sleep_for(20ms);
    }
    // Too young to be taken for an attack: the newcomer is let in beside them.
    EXPECT_TRUE(Answered());
    for (auto& connection : slow) {
        EXPECT_FALSE(connection->ClosedByServer(0ms));
    }
    std::this_thread::sleep_for(2200ms);
    const auto onlyFirstCut = [&](std::size_t cut) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            EXPECT_EQ(slow[i]->ClosedByServer(i < cut ? 2000ms : 0ms), i < cut) << "head " << i << " after " << cut;
        }
    };
    EXPECT_TRUE(Answered());
    onlyFirstCut(1);
    // One more held brings the count back: the next newcomer takes the next oldest's place.
    slow.push_back(std::make_unique<KeptConnection>(port, 5s));
    ASSERT_TRUE(slow.back()->Send("GET /x HTTP/1.1\r\nHo"));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Answered());
    onlyFirstCut(2);
    EXPECT_EQ(SlowCut(), 2u);
    EXPECT_EQ(IdleCut(), 0u);
}

TEST_F(ConnectionLimitsTest, AtTheConnectionLimitTheHeadWaitingLongestMakesRoomAtOnce) {
    options.connectionLimit = 10; // busy above 8, room made whatever the age at 10
    options.headTimeout = 20s;
    options.busyHeadTimeout = 20s; // no head is old enough for the busy rule alone
    options.connectionTimeoutSeconds = 30;
    Start();
    std::vector<std::unique_ptr<KeptConnection>> slow;
    for (int i = 0; i < 9; ++i) {
        slow.push_back(std::make_unique<KeptConnection>(port, 5s));
        ASSERT_TRUE(slow.back()->Send("GET /x HTTP/1.1\r\nHo"));
        std::this_thread::sleep_for(20ms);
    }
    // The tenth fills the server: the oldest head goes, young as it is, and no other.
    EXPECT_TRUE(Answered());
    for (std::size_t i = 0; i < slow.size(); ++i) {
        EXPECT_EQ(slow[i]->ClosedByServer(i == 0 ? 2000ms : 0ms), i == 0) << "head " << i;
    }
    EXPECT_EQ(SlowCut(), 1u);
}

TEST_F(ConnectionLimitsTest, OneNetworkHoldsAtMostItsCapOthersAreLetIn) {
    options.perAddressConnectionLimit = 2;
    options.perNetworkConnectionLimit = 3;
    Start();
    std::vector<std::unique_ptr<KeptConnection>> held;
    for (const auto* source : {"127.0.1.1", "127.0.1.1", "127.0.1.2"}) {
        held.push_back(IdleKept(source)); // answered: surely counted
    }
    EXPECT_FALSE(Answered("127.0.1.3")) << "a fourth connection from 127.0.1.0/24";
    EXPECT_TRUE(Answered("127.0.2.1"));
    EXPECT_TRUE(Answered("127.1.1.3"));
    held.pop_back();
    // Once that one is gone (the server notices a moment later) the network has room again.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        served = Answered("127.0.1.3");
        if (!served) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(served);
}

TEST_F(ConnectionLimitsTest, AnAnswerSlowerThanTheRestOfTheHeadDeadlineStillArrives) {
    options.headTimeout = 1s;
    Start();
    answerDelay = 1500ms; // a slow database
    KeptConnection kept(port, 5s);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(kept.Send(kKeptRequest));
    const auto answer = kept.ReadAnswer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_EQ(SlowCut(), 0u);
    // The next request has a deadline of its own from that answer on.
    answerDelay = 0ms;
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(kept.Send(kKeptRequest));
    EXPECT_TRUE(kept.ReadAnswer().starts_with("HTTP/1.1 200 "));
}

TEST_F(ConnectionLimitsTest, ARequestAnnouncingABodyGetsOne400AndNothingElse) {
    Start();
    const std::string next = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"a length and chunks",
         "GET /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next},
        {"chunks", "GET /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next},
        {"a length",
         "GET /x HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(next.size()) + "\r\n\r\n" + next},
        {"two lengths", "GET /x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nContent-Length: " +
                            std::to_string(next.size()) + "\r\n\r\n" + next},
        {"two equal lengths", "GET /x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n" + next},
        {"HEAD with a length", "HEAD /x HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" + next},
    };
    for (const auto& [what, request] : cases) {
        const auto reply = RawExchange(port, request);
        EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 400 ")) << what << ":\n" << reply.bytes;
        EXPECT_EQ(StatusLines(reply.bytes), 1u) << what << ":\n" << reply.bytes;
        EXPECT_FALSE(reply.timedOut) << what;
    }
    EXPECT_EQ(handled, 0);
    // A length of 0 announces no body: both requests are served.
    const auto plain = RawExchange(port, "GET /x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n" +
                                             next.substr(0, next.size() - 2) + "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusLines(plain.bytes), 2u) << plain.bytes;
    EXPECT_EQ(handled, 2);
}

TEST_F(ConnectionLimitsTest, ALengthThatIsNoNumberIsAnsweredByTheLibraryAloneAndTheConnectionClosed) {
    Start();
    // microhttpd 0.9.75 answers these itself before the handler could refuse them, and writes
    // the head of that answer twice before its one body: what a client gets is pinned here, so
    // a change of the library shows. The request after it is never served.
    const std::tuple<const char*, const char*, std::size_t> cases[] = {
        {"-1", "HTTP/1.1 400 ", 2},
        {"18446744073709551616", "HTTP/1.1 413 ", 2},
        {"5x", "HTTP/1.1 400 ", 2},
    };
    for (const auto& [length, status, heads] : cases) {
        const auto reply = RawExchange(port, std::string("GET /x HTTP/1.1\r\nHost: t\r\nContent-Length: ") + length +
                                                 "\r\n\r\nGET /x HTTP/1.1\r\nHost: t\r\n\r\n");
        EXPECT_TRUE(reply.bytes.starts_with(status)) << length << ":\n" << reply.bytes;
        EXPECT_EQ(StatusLines(reply.bytes), heads) << length << ":\n" << reply.bytes;
        const auto head = HeadOf(reply.bytes);
        EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << length;
        // Every head the same, then one body, then the end of the stream.
        std::string rest = reply.bytes;
        for (std::size_t i = 0; i < heads; ++i) {
            EXPECT_TRUE(rest.starts_with(head)) << length;
            rest.erase(0, head.size());
        }
        EXPECT_TRUE(rest.starts_with("<html>")) << length << ":\n" << rest;
        EXPECT_TRUE(rest.ends_with("</html>")) << length << ":\n" << rest;
        EXPECT_TRUE(reply.closedCleanly) << length;
    }
    EXPECT_EQ(handled, 0);
}

} // namespace
} // namespace service::test
