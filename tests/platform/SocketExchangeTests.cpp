#include "platform/SocketExchange.h"

#include "platform/ExchangeTestSupport.h"
#include "platform/HostLookUp.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace exchangetest;
using platform::ExchangeOutcome;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::UnusedLoopbackPort;

// In place of the system resolver for the life of this object: one whose name servers never
// answer. It blocks until the object goes (or 30 s pass), then answers with the loopback
// address. Its state outlives any one look-up thread, which may still be waiting in it after
// the exchange gave up.
class UnansweringResolver {
public:
    UnansweringResolver() {
        {
            const std::lock_guard lock(mutex_);
            asked_ = released_ = answered_ = false;
            askedFor_.clear();
        }
        platform::SetNameResolver(&Resolve);
    }
    ~UnansweringResolver() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        if (asked_) {
            changed_.wait_for(lock, 30s, [] { return answered_; });
        }
        lock.unlock();
        platform::SetNameResolver(nullptr);
    }
    UnansweringResolver(const UnansweringResolver&) = delete;
    UnansweringResolver& operator=(const UnansweringResolver&) = delete;

    // False once the resolver has answered or given up waiting.
    bool stillBlocked() {
        const std::lock_guard lock(mutex_);
        return !released_;
    }
    // The name asked for, once someone asked (the look-up thread may start late); empty if no one
    // did within `timeout`.
    std::string waitUntilAsked(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [] { return asked_; });
        return askedFor_;
    }

private:
    static std::optional<std::uint32_t> Resolve(const std::string& host) {
        std::unique_lock lock(mutex_);
        asked_ = true;
        askedFor_ = host;
        changed_.notify_all();
        changed_.wait_for(lock, 30s, [] { return released_; });
        released_ = answered_ = true;
        changed_.notify_all();
        return 0x7F000001u;
    }

    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline bool asked_ = false;
    static inline bool released_ = false;
    static inline bool answered_ = false;
    static inline std::string askedFor_;
};

TEST(ExchangeSteps, DottedAddressConnectsWithoutLookUpAndNameIsLookedUpFirst) {
    const struct {
        std::string host;
        Steps steps;
    } cases[] = {
        {kLoopback, {ExchangeStep::SocketCreated, ExchangeStep::Connected}},
        {"127.1", {ExchangeStep::SocketCreated, ExchangeStep::Connected}},
        {"2130706433", {ExchangeStep::SocketCreated, ExchangeStep::Connected}},
        {"0x7f.0.0.01\r", {ExchangeStep::SocketCreated, ExchangeStep::Connected}},
        {"localhost", {ExchangeStep::SocketCreated, ExchangeStep::LookingUpHost, ExchangeStep::Connected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        LoopbackServer server(ConnectionScript().read(kRequest.size()).send("HTTP/1.0 200 OK"));
        ASSERT_TRUE(server.listening());
        const Observed run = Exchange(c.host, server.port(), kRequest);
        EXPECT_EQ(run.steps, c.steps);
        EXPECT_EQ(run.result.outcome, ExchangeOutcome::Completed);
        EXPECT_TRUE(run.result.sentWhole);
        EXPECT_FALSE(run.result.receiveTimedOut);
        EXPECT_EQ(run.result.reply, "HTTP/1.0 200 OK");
    }
}

TEST(ExchangeSteps, UnresolvableNameEndsAfterLookUp) {
    LoopbackServer server(ConnectionScript().read(kRequest.size()).send("HTTP/1.0 200 OK"));
    ASSERT_TRUE(server.listening());
    // Names the resolver rejects before asking a name server, so nothing leaves this machine.
    for (const std::string& host :
         {std::string(), std::string("an..empty.label.invalid"), std::string(64, 'x') + ".invalid"}) {
        SCOPED_TRACE(host);
        const Observed run = Exchange(host, server.port(), kRequest);
        EXPECT_EQ(run.steps, (Steps{ExchangeStep::SocketCreated, ExchangeStep::LookingUpHost}));
        EXPECT_EQ(run.result.outcome, ExchangeOutcome::HostNotFound);
        EXPECT_FALSE(run.result.sentWhole);
        EXPECT_TRUE(run.result.reply.empty());
    }
}

// A name whose look-up does not come back must not hold the exchange (and the window waiting
// for it) longer than the connect time-out: the name is given up as not found.
TEST(ExchangeSteps, NameTheResolverNeverAnswersIsNotFoundAtTheConnectTimeOut) {
    const std::uint16_t port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    // Rejected by the system resolver before it asks a name server, should it be asked instead.
    const std::string host = std::string(64, 's') + ".invalid";
    UnansweringResolver resolver;
    // The receive time-out is far beyond the resolver's 30 s: only the connect time-out is short.
    platform::ExchangeLimits limits = QuickLimits(120s);
    limits.connectTimeout = 300ms;

    const Observed run = Exchange(host, port, kRequest, limits);
    const bool resolverStillBlocked = resolver.stillBlocked();
    EXPECT_EQ(run.steps, (Steps{ExchangeStep::SocketCreated, ExchangeStep::LookingUpHost}));
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::HostNotFound);
    EXPECT_TRUE(resolverStillBlocked) << "the exchange waited for the resolver";
    EXPECT_EQ(resolver.waitUntilAsked(30s), host) << "the exchange did not ask the resolver in place";
}

TEST(ExchangeConnect, RefusedConnectionFailsAfterSocketStep) {
    const std::uint16_t port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    const Observed run = Exchange(kLoopback, port, kRequest);
    EXPECT_EQ(run.steps, Steps{ExchangeStep::SocketCreated});
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::ConnectFailed);
    EXPECT_FALSE(run.result.sentWhole);
}

TEST(ExchangeRequest, BlockArrivesByteForByte) {
    const struct {
        std::size_t textLength;
        std::size_t blockSize;
    } cases[] = {{37, 256}, {256, 256}, {1000, 2560}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.textLength << " in " << c.blockSize);
        const auto block = PaddedBlock(Letters(c.textLength), c.blockSize);
        // Ending the reply at once makes the client close, so everything it sent gets read.
        LoopbackServer server(ConnectionScript().closeSending().readUntilClosed());
        ASSERT_TRUE(server.listening());
        const Observed run = Exchange(kLoopback, server.port(), block);
        EXPECT_EQ(run.result.outcome, ExchangeOutcome::Completed);
        EXPECT_TRUE(run.result.sentWhole);
        ASSERT_TRUE(server.waitForConnections(1));
        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], AsText(block));
    }
}

struct ReplyCase {
    const char* name;
    ConnectionScript script;
    std::string reply;
    bool timesOut = false;
    bool requestRead = true; // the server reads the request first, so it all went out
    // Whether the client sees the abortive close; unset where that depends on timing.
    std::optional<bool> reset = false;
    std::size_t maxReply = 32768;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<ReplyCase> ReplyCases() {
    const std::size_t request = kRequest.size();
    const auto answer = [&] { return ConnectionScript().read(request); };
    return {
        {"ClosedWithoutAnswer", answer(), ""},
        {"ClosedBeforeReading", ConnectionScript(), "", false, false, std::nullopt},
        {"TwoPartsWithPause", answer().send("HTTP/1.0 200 OK\r\n").pause(150ms).send("\r\n1 Ann 900\n"),
         "HTTP/1.0 200 OK\r\n\r\n1 Ann 900\n"},
        {"LongerThanLimitIsCut", answer().send(Letters(40000)), Letters(32768)},
        {"ZeroByteEndsText", answer().send(std::string("0123456789\0padding", 18)), "0123456789"},
        {"DataKeptAfterReset", answer().send("partial").reset(), "partial", false, true, true},
        {"ResetPartWayThroughTheRequest", ConnectionScript().read(100).reset(), "", false, false, true},
        {"LimitThatIsNoMultipleOfTheReadSize", answer().send(Letters(9000)), Letters(5000), false, true, false, 5000},
        {"SilenceAfterDataTimesOut", answer().send("partial").staySilent(), "partial", true},
        {"NeverAnsweringTimesOut", answer().staySilent(), "", true},
    };
}

class ExchangeReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(ExchangeReply, ReplyIsWhatArrivedUntilCloseLimitOrDeadline) {
    const ReplyCase& c = GetParam();
    LoopbackServer server(c.script);
    ASSERT_TRUE(server.listening());
    platform::ExchangeLimits limits = QuickLimits(c.timesOut ? 300ms : 2000ms);
    limits.maxReply = c.maxReply;
    const Observed run = Exchange(kLoopback, server.port(), kRequest, limits);
    EXPECT_EQ(run.steps, (Steps{ExchangeStep::SocketCreated, ExchangeStep::Connected}));
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::Completed);
    EXPECT_EQ(run.result.receiveTimedOut, c.timesOut);
    if (c.reset) {
        EXPECT_EQ(run.result.connectionReset, *c.reset);
    }
    EXPECT_EQ(run.result.reply, c.reply);
    if (c.requestRead) {
        EXPECT_TRUE(run.result.sentWhole);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ExchangeReply, testing::ValuesIn(ReplyCases()),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

} // namespace
