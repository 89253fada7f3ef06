// The service's check of its own serving loops: answered only by a server that serves the
// check's target itself, in time.
#include "service/metrics/LivenessProbe.h"
#include "service/http/HttpServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace service::test {
namespace {

using namespace std::chrono_literals;

class LivenessProbeTest : public ::testing::Test {
protected:
    HttpServer server;
    std::uint16_t port = 0;
    const std::string target = LivenessProbe::RandomTarget();

    void SetUp() override {
        std::string error;
        const auto listener = BindListener("127.0.0.1", 0, error);
        ASSERT_TRUE(listener) << error;
        port = ListeningPort(*listener);
        HttpServerOptions options;
        options.logRequests = false;
        options.aliveTarget = target;
        // Whatever reaches the handler is a client's request: the check must not.
        ASSERT_TRUE(server.Start(
            *listener,
            [](const HttpRequest&, Reply reply) {
                reply(HttpResponse{200, "text/plain", "client\n", {}});
            },
            options, error))
            << error;
    }
};

TEST_F(LivenessProbeTest, OnlyTheServersOwnAnswerToTheCheckCounts) {
    EXPECT_TRUE(LivenessProbe::Answered("127.0.0.1", port, target, 2s));
    EXPECT_FALSE(LivenessProbe::Answered("127.0.0.1", port, "/", 2s)); // the handler's 200 is not it
    EXPECT_FALSE(LivenessProbe::Answered("127.0.0.1", port, target + "x", 2s));
    EXPECT_NE(LivenessProbe::RandomTarget(), target);
}

TEST_F(LivenessProbeTest, AStoppedServerOrOneThatNeverAnswersFailsWithinTheTimeOut) {
    server.Stop();
    EXPECT_FALSE(LivenessProbe::Answered("127.0.0.1", port, target, 2s)); // refused

    // Listening, so the connection is taken into the queue, but never served.
    std::string error;
    const auto silent = BindListener("127.0.0.1", 0, error);
    ASSERT_TRUE(silent) << error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LivenessProbe::Answered("127.0.0.1", ListeningPort(*silent), target, 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ::close(*silent);
}

TEST_F(LivenessProbeTest, TheProbeSaysAliveOnceItsFirstCheckIsAnswered) {
    LivenessProbe probe("127.0.0.1", port, target, 50ms, 2s);
    EXPECT_FALSE(probe.Alive()); // nothing checked yet
    ASSERT_TRUE(probe.Start());
    EXPECT_TRUE(probe.WaitFor(true, 10s));
    server.Stop();
    EXPECT_TRUE(probe.WaitFor(false, 10s));
    EXPECT_FALSE(probe.Alive());
}

} // namespace
} // namespace service::test
