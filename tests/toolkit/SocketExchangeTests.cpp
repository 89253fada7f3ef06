/*
 * Runs the socket exchange against a scripted server on this machine and checks the steps it
 * reports, its outcome, its flags and the reply. A test scripts a LoopbackServer, makes sure it
 * listens, calls Exchange with its port and compares what was observed. The first tests cover
 * addresses, failed look-ups, refused connections and the bytes sent; the parameterized suite at
 * the end covers the ways a reply can end.
 */
#include "toolkit/SocketExchange.h"

#include "support/LoopbackServer.h"
#include "toolkit/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace exchangetest;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::UnusedLoopbackPort;
using tk::ExchangeOutcome;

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
    // The server does listen, so a failure here cannot come from a refused connection.
    LoopbackServer server(ConnectionScript().read(kRequest.size()).send("HTTP/1.0 200 OK"));
    ASSERT_TRUE(server.listening());
    // Names the resolver rejects before asking a name server, so nothing leaves this machine.
    for (const std::string& host :
         {std::string(), std::string("an..empty.label.invalid"), std::string(64, 'x') + ".invalid"}) {
        // The names are empty, have an empty label, or have a label of 64 characters where DNS
        // allows 63.
        SCOPED_TRACE(host);
        const Observed run = Exchange(host, server.port(), kRequest);
        EXPECT_EQ(run.steps, (Steps{ExchangeStep::SocketCreated, ExchangeStep::LookingUpHost}));
        EXPECT_EQ(run.result.outcome, ExchangeOutcome::HostNotFound);
        EXPECT_FALSE(run.result.sentWhole);
        EXPECT_TRUE(run.result.reply.empty());
    }
}

TEST(ExchangeConnect, RefusedConnectionFailsAfterSocketStep) {
    // The port was bound a moment ago and freed again, so nothing should be listening there.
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
        // The cases are a short text with padding, a text that fills its block exactly, and a
        // block of several kilobytes.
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
        // Exchange can return before the server has recorded the connection, so received() is read
        // only after this wait.
        ASSERT_TRUE(server.waitForConnections(1));
        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], AsText(block));
    }
}

// One server script and what the client should make of it. The defaults describe a request read in
// full and a reply ended by an orderly close.
struct ReplyCase {
    const char* name;
    ConnectionScript script;
    std::string reply;
    // Also gives the case the shorter receive limit in the test below.
    bool timesOut = false;
    bool requestRead = true; // the server reads the request first, so it all went out
    // Whether the client sees the abortive close; unset where that depends on timing.
    std::optional<bool> reset = false;
    std::size_t maxReply = 32768;
};

// GoogleTest finds this by argument lookup and shows the case's name in messages instead of the
// struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<ReplyCase> ReplyCases() {
    const std::size_t request = kRequest.size();
    const auto answer = [&] { return ConnectionScript().read(request); };
    // Trailing values follow the field order: timesOut, requestRead, reset, maxReply. The text
    // with the zero byte passes its length, 10 + 1 + 7 = 18, because a plain literal would end at
    // the zero.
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
    // Cases that wait for a time-out get 300 ms to stay quick; the others get 2000 ms, well above
    // the scripted 150 ms pause.
    tk::ExchangeLimits limits = QuickLimits(c.timesOut ? 300ms : 2000ms);
    limits.maxReply = c.maxReply;
    const Observed run = Exchange(kLoopback, server.port(), kRequest, limits);
    EXPECT_EQ(run.steps, (Steps{ExchangeStep::SocketCreated, ExchangeStep::Connected}));
    // A reset, a time-out and a cut reply all count as Completed; the flags and the text tell them
    // apart.
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::Completed);
    EXPECT_EQ(run.result.receiveTimedOut, c.timesOut);
    if (c.reset) {
        EXPECT_EQ(run.result.connectionReset, *c.reset);
    }
    EXPECT_EQ(run.result.reply, c.reply);
    // When the server closes without reading everything, whether the whole request went out is
    // left unchecked.
    if (c.requestRead) {
        EXPECT_TRUE(run.result.sentWhole);
    }
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, ExchangeReply, testing::ValuesIn(ReplyCases()),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

} // namespace
