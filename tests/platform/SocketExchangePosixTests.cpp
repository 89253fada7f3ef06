// The socket exchange on POSIX: no descriptor left to make a socket, an unanswered connection,
// a broken pipe, and no descriptor left open afterwards.
#include "platform/SocketExchange.h"

#include "platform/ExchangeTestSupport.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace exchangetest;
using platform::ExchangeOutcome;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::UnusedLoopbackPort;

// Lowers the descriptor limit to the lowest free descriptor, so the next socket() fails.
class NoFreeDescriptors {
public:
    // open() returns the lowest free descriptor, and the soft limit is one more than the highest
    // number allowed. With 0 to 4 in use, the probe is 5; a limit of 5 then leaves no number to
    // hand out, even though the probe is closed again.
    NoFreeDescriptors() {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0 || ::getrlimit(RLIMIT_NOFILE, &saved_) != 0) {
            return;
        }
        ::close(probe);
        // Only the soft limit changes. The hard limit keeps its saved value, so an unprivileged
        // process may raise the soft one again afterwards.
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(probe);
        active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // Without a successful lowering there is nothing to undo, and saved_ may still hold its
    // initial zeros.
    ~NoFreeDescriptors() {
        if (active_) {
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        }
    }
    // A copy would put the limit back when it is destroyed, while the original still counts on the
    // lowered one.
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
    // Binding to port 0 lets the system choose a free port, which getsockname then writes into the
    // address. The same address is the target of the filler connections.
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
        // How many connections a backlog of 0 admits is up to the system, so fillers are added
        // until one stays unanswered, with 8 as the upper bound.
        for (int attempt = 0; attempt < 8 && !full_; ++attempt) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (filler < 0) {
                return;
            }
            // Stored before connecting, so the descriptor gets closed on every path and the
            // connection keeps its place in the queue until then.
            fillers_.push_back(filler);
            // A connection completed at once has taken a place in the queue; the next filler tries
            // for another.
            if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                continue;
            }
            if (errno != EINPROGRESS) {
                return;
            }
            // A poll result of 0 means 100 ms passed without an answer, which is the sign of a
            // full queue. Any other result lets the loop try one more filler.
            pollfd entry{filler, POLLOUT, 0};
            full_ = ::poll(&entry, 1, 100) == 0;
        }
    }
    // Covers a constructor that stopped early: the list then holds the fillers made so far, and
    // listener_ is still -1 if its socket could not be made.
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

    // Stays false if setup failed or the system answered each filler, so a test has to ask before
    // relying on a time-out.
    [[nodiscard]] bool full() const { return full_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
    bool full_ = false;
};

// The iterator itself holds a descriptor on the directory while counting. Each call includes it,
// so it cancels out when two counts are compared.
std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(ExchangeSteps, NoSocketMeansNoStepAtAll) {
    const std::uint16_t port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    // Declared outside the block so the result outlives the lowered limit, and the expectations
    // run with descriptors available again.
    Observed run;
    {
        const NoFreeDescriptors noDescriptors;
        ASSERT_TRUE(noDescriptors.active());
        run = Exchange(kLoopback, port, kRequest);
    }
    // Not even SocketCreated may be reported, since that step stands for a socket that exists.
    EXPECT_TRUE(run.steps.empty());
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::SocketFailed);
    EXPECT_FALSE(run.result.sentWhole);
}

TEST(ExchangeConnect, UnansweredConnectionTimesOut) {
    const FullBacklogListener listener;
    if (!listener.full()) {
        GTEST_SKIP() << "this system answers every loopback connection attempt";
    }
    platform::ExchangeLimits limits = QuickLimits();
    // Only the connect limit is set here, and the missing Connected step below shows that the
    // exchange ended in that phase.
    limits.connectTimeout = 300ms;
    const Observed run = Exchange(kLoopback, listener.port(), kRequest, limits);
    EXPECT_EQ(run.steps, Steps{ExchangeStep::SocketCreated});
    EXPECT_EQ(run.result.outcome, ExchangeOutcome::ConnectFailed);
}

// The peer closes (orderly, then with a reset) after the client connected and before it sends,
// so the send meets a broken pipe. Exit code 0 when the exchange ended as expected.
int ExchangeWithVanishedPeer() {
    // The script holds the connection until the step callback releases it, which places the close
    // between connecting and sending. Each failing exit code marks another cause: 3 for no
    // listener, 4 for a peer that was not seen to finish, 5 for an unexpected result.
    LoopbackServer server(ConnectionScript().holdUntilReleased().closeSending().reset());
    if (!server.listening()) {
        return 3;
    }
    bool peerGone = false;
    const auto result = platform::ExchangeOverTcp(
        kLoopback, server.port(), PaddedBlock("GET /list HTTP/1.0\r\n\r\n", 2560),
        [&](ExchangeStep step) {
            if (step == ExchangeStep::Connected) {
                // The release has to come before the wait, because the held script cannot go on
                // without it.
                server.release();
                peerGone = server.waitForConnections(1);
            }
        },
        QuickLimits());
    if (!peerGone) {
        return 4;
    }
    // A broken pipe while sending still counts as Completed; sentWhole is what tells the caller
    // that the request did not all go out.
    return result.outcome == ExchangeOutcome::Completed && !result.sentWhole && result.reply.empty() ? 0 : 5;
}

// The "threadsafe" style runs the test program anew for the child instead of continuing from a
// bare fork, which matters where threads may be running. A child killed by SIGPIPE has no exit
// code, so ExitedWithCode(0) fails for it.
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

// The default action is set first, so the raise can be survived only if StartSocketLibrary changed
// it. A start that reports failure exits with 1 and fails the test as well.
TEST(SocketLibrary, StartMakesBrokenPipeSignalHarmless) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            const bool started = platform::StartSocketLibrary();
            std::raise(SIGPIPE);
            std::exit(started ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The first count is taken before the servers exist and the second after the inner block has
// destroyed them, so the two differ only by what was left open.
TEST(ExchangeDescriptors, EveryOutcomeClosesItsSocket) {
    const std::size_t before = OpenDescriptorCount();
    {
        LoopbackServer answering(ConnectionScript().read(kRequest.size()).send("OK"));
        LoopbackServer resetting(ConnectionScript().read(kRequest.size()).send("partial").reset());
        LoopbackServer silent(ConnectionScript().read(kRequest.size()).staySilent());
        const std::uint16_t refused = UnusedLoopbackPort();
        ASSERT_TRUE(answering.listening() && resetting.listening() && silent.listening());
        ASSERT_NE(refused, 0);
        // The second round meets the same servers again, after each outcome has occurred once.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(Exchange(kLoopback, answering.port(), kRequest).result.reply, "OK");
            EXPECT_EQ(Exchange(kLoopback, resetting.port(), kRequest).result.reply, "partial");
            EXPECT_TRUE(Exchange(kLoopback, silent.port(), kRequest, QuickLimits(200ms)).result.receiveTimedOut);
            EXPECT_EQ(Exchange(kLoopback, refused, kRequest).result.outcome, ExchangeOutcome::ConnectFailed);
            EXPECT_EQ(Exchange("", answering.port(), kRequest).result.outcome, ExchangeOutcome::HostNotFound);
            // Comes last in the round because the exchanges above need free descriptors. It goes
            // at the end of each pass, so the next round and the final count, which opens a
            // directory, have them again.
            const NoFreeDescriptors noDescriptors;
            EXPECT_EQ(Exchange(kLoopback, answering.port(), kRequest).result.outcome, ExchangeOutcome::SocketFailed);
        }
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

} // namespace
