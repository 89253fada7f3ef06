#include "platform/HostLookUp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// A resolver that answers only when the test lets it, as one whose servers do not answer.
class StuckResolver {
public:
    ~StuckResolver() { Answer(); }
    std::optional<std::uint32_t> LookUp() {
        std::unique_lock lock(mutex_);
        answered_.wait(lock, [this] { return free_; });
        return 0x7F000001u;
    }
    void Answer() {
        const std::lock_guard lock(mutex_);
        free_ = true;
        answered_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool free_ = false;
};

TEST(HostLookUp, AnswerWithinTheTimeOutIsTaken) {
    EXPECT_EQ(platform::LookUpWithin([] { return std::optional<std::uint32_t>(0x0A000001u); }, 5s), 0x0A000001u);
    EXPECT_EQ(platform::LookUpWithin([] { return std::optional<std::uint32_t>(); }, 5s), std::nullopt);
}

TEST(HostLookUp, ResolverThatDoesNotAnswerIsGivenUpAtTheTimeOut) {
    auto resolver = std::make_shared<StuckResolver>();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::LookUpWithin([resolver] { return resolver->LookUp(); }, 100ms), std::nullopt);
    // Bounded by the time-out rather than by the resolver: it is still waiting now.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    resolver->Answer();
}

} // namespace
