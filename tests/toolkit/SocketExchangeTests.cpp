#include "toolkit/SocketExchange.h"

#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::UnusedLoopbackPort;
using tk::ExchangeOutcome;
using tk::ExchangeStep;
using Steps = std::vector<ExchangeStep>;

const std::string kLoopback = "127.0.0.1";

std::vector<std::uint8_t> PaddedBlock(const std::string& text, std::size_t size) {
    std::vector<std::uint8_t> block(size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), block.begin());
    return block;
}

std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Letters only, so no zero byte cuts the reply short.
std::string Letters(std::size_t length) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

const std::vector<std::uint8_t> kRequest = PaddedBlock("GET /list?game=2 HTTP/1.0\r\n\r\n", 256);

// Short limits: a fault shows up as a failure within a second or two, never as a hang.
tk::ExchangeLimits QuickLimits(std::chrono::milliseconds receiveTimeout = 2000ms) {
    tk::ExchangeLimits limits;
    limits.connectTimeout = 1000ms;
    limits.receiveTimeout = receiveTimeout;
    return limits;
}

struct Observed {
    tk::ExchangeResult result;
    Steps steps;
};

Observed Exchange(const std::string& host, std::uint16_t port, const std::vector<std::uint8_t>& block,
                  const tk::ExchangeLimits& limits = QuickLimits()) {
    Observed run;
    run.result = tk::ExchangeOverTcp(
        host, port, block, [&](ExchangeStep step) { run.steps.push_back(step); }, limits);
    return run;
}

// Lowers the descriptor limit to the lowest free descriptor, so the next socket() fails.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0 || ::getrlimit(RLIMIT_NOFILE, &saved_) != 0) {
            return;
        }
        ::close(probe);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(probe);
        active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptors() {
        if (active_) {
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        }
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
    [[nodiscard]] bool active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
};

// A listener that never accepts, its queue filled with connections of our own: the system then
// leaves further connection attempts unanswered, so a client's connect can only time out.
class FullBacklogListener {
public:
    FullBacklogListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        for (int attempt = 0; attempt < 8 && !full_; ++attempt) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (filler < 0) {
                return;
            }
            fillers_.push_back(filler);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                continue;
            }
            if (errno != EINPROGRESS) {
                return;
            }
            pollfd entry{filler, POLLOUT, 0};
            full_ = ::poll(&entry, 1, 100) == 0;
        }
    }
    ~FullBacklogListener() {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    [[nodiscard]] bool full() const { return full_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
    bool full_ = false;
};

std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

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

TEST(ExchangeSteps, NoSocketMeansNoStepAtAll) {
    const std::uint16_t port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    Observed run;
    {
        const NoFreeDescriptors noDescriptors;
        ASSERT_TRUE(noDescriptors.active());
        run = Exchange(kLoopback, port, kRequest);
    }
    EXPECT_TRUE(run.steps.empty());
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::SocketFailed);
    EXPECT_FALSE(run.result.sentWhole);
}

TEST(ExchangeConnect, RefusedConnectionFailsAfterSocketStep) {
    const std::uint16_t port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    const Observed run = Exchange(kLoopback, port, kRequest);
    EXPECT_EQ(run.steps, Steps{ExchangeStep::SocketCreated});
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::ConnectFailed);
    EXPECT_FALSE(run.result.sentWhole);
}

TEST(ExchangeConnect, UnansweredConnectionTimesOut) {
    const FullBacklogListener listener;
    if (!listener.full()) {
        GTEST_SKIP() << "this system answers every loopback connection attempt";
    }
    tk::ExchangeLimits limits = QuickLimits();
    limits.connectTimeout = 300ms;
    const Observed run = Exchange(kLoopback, listener.port(), kRequest, limits);
    EXPECT_EQ(run.steps, Steps{ExchangeStep::SocketCreated});
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::ConnectFailed);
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
    tk::ExchangeLimits limits = QuickLimits(c.timesOut ? 300ms : 2000ms);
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

// The peer closes (orderly, then with a reset) after the client connected and before it sends,
// so the send meets a broken pipe. Exit code 0 when the exchange ended as expected.
int ExchangeWithVanishedPeer() {
    LoopbackServer server(ConnectionScript().holdUntilReleased().closeSending().reset());
    if (!server.listening()) {
        return 3;
    }
    bool peerGone = false;
    const auto result = tk::ExchangeOverTcp(
        kLoopback, server.port(), PaddedBlock("GET /list HTTP/1.0\r\n\r\n", 2560),
        [&](ExchangeStep step) {
            if (step == ExchangeStep::Connected) {
                server.release();
                peerGone = server.waitForConnections(1);
            }
        },
        QuickLimits());
    if (!peerGone) {
        return 4;
    }
    return result.outcome == ExchangeOutcome::Completed && !result.sentWhole && result.reply.empty() ? 0 : 5;
}

TEST(ExchangeBrokenPipe, PeerGoneWhileSendingDoesNotEndProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The default signal action would end the process if the send raised SIGPIPE.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            std::exit(ExchangeWithVanishedPeer());
        },
        testing::ExitedWithCode(0), "");
}

TEST(SocketLibrary, StartMakesBrokenPipeSignalHarmless) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            const bool started = tk::StartSocketLibrary();
            std::raise(SIGPIPE);
            std::exit(started ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ExchangeDescriptors, EveryOutcomeClosesItsSocket) {
    const std::size_t before = OpenDescriptorCount();
    {
        LoopbackServer answering(ConnectionScript().read(kRequest.size()).send("OK"));
        LoopbackServer resetting(ConnectionScript().read(kRequest.size()).send("partial").reset());
        LoopbackServer silent(ConnectionScript().read(kRequest.size()).staySilent());
        const std::uint16_t refused = UnusedLoopbackPort();
        ASSERT_TRUE(answering.listening() && resetting.listening() && silent.listening());
        ASSERT_NE(refused, 0);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(Exchange(kLoopback, answering.port(), kRequest).result.reply, "OK");
            EXPECT_EQ(Exchange(kLoopback, resetting.port(), kRequest).result.reply, "partial");
            EXPECT_TRUE(Exchange(kLoopback, silent.port(), kRequest, QuickLimits(200ms)).result.receiveTimedOut);
            EXPECT_EQ(Exchange(kLoopback, refused, kRequest).result.outcome, ExchangeOutcome::ConnectFailed);
            EXPECT_EQ(Exchange("", answering.port(), kRequest).result.outcome, ExchangeOutcome::HostNotFound);
            const NoFreeDescriptors noDescriptors;
            EXPECT_EQ(Exchange(kLoopback, answering.port(), kRequest).result.outcome, ExchangeOutcome::SocketFailed);
        }
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

} // namespace
