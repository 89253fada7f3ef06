// Settings that make no sense stop the service before it serves: ValidateSettings names the
// flag, and the service binary prints that and exits with a failure instead of listening.
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include "service/ServiceSettings.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

struct Refusal {
    const char* what;
    std::vector<std::string> flags;
    const char* message; // what ValidateSettings and the service say
};

class StartRefusals : public ::testing::TestWithParam<Refusal> {};

// Runs the service binary with `flags` on a file in `dir` and a free port (so a setting wrongly
// taken serves nothing anyone sees), bounded by `timeout`: its exit status and what it wrote.
std::pair<int, std::string> RunService(const std::vector<std::string>& flags, const std::filesystem::path& dir) {
    std::vector<std::string> arguments{"--listen", "127.0.0.1", "--port", "0", "--db", (dir / "h.sqlite").string()};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    const auto run = RunServiceWithErrors(arguments, std::chrono::seconds(10));
    return {run.exitCode, run.out};
}

TEST_P(StartRefusals, NameTheFlagAndStopTheService) {
    const auto& refusal = GetParam();
    const auto parsed = ParseCommandLine(refusal.flags);
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_NE(ValidateSettings(parsed.value->settings).find(refusal.message), std::string::npos)
        << ValidateSettings(parsed.value->settings);

    TempDir dir;
    const auto [status, output] = RunService(refusal.flags, dir.Path());
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(status, 124) << "still serving after 10 s: " << output; // timeout's own status
    EXPECT_NE(output.find(refusal.message), std::string::npos) << output;
    EXPECT_EQ(output.find("listening on"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefusals,
    ::testing::Values(Refusal{"no download a minute", {"--downloads-per-address", "0"}, "rate limits must be positive"},
                      Refusal{"no idle time", {"--connection-timeout", "0"}, "--connection-timeout must be positive"},
                      Refusal{"one database connection", {"--db-connections", "1"}, "--db-connections must be 2 to 64"},
                      // The per-address cap fits the total, so only the thread count can refuse it.
                      Refusal{"fewer connections than threads",
                              {"--threads", "4", "--max-connections", "3", "--connections-per-address", "2"},
                              "--max-connections must be --threads to"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
} // namespace service::test
