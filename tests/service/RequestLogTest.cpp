#include "service/RequestLog.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(RequestLogTest, LineLeavesOutTheQueryAndEscapesOddBytes)
{
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'010));
    EXPECT_EQ(FormatLogLine(when, "127.0.0.1", "GET", "/highscore2.php?action=save&key=123456789&scores=x", 200),
              "2023-11-14T22:13:30Z 127.0.0.1 GET /highscore2.php 200");
    EXPECT_EQ(FormatLogLine(when, "::1", "GET", "/a b\n\xFF", std::nullopt),
              "2023-11-14T22:13:30Z ::1 GET /a\\x20b\\x0A\\xFF -");
    const auto longLine = FormatLogLine(when, "c", "GET", "/" + std::string(1000, 'a'), 414);
    EXPECT_LT(longLine.size(), 400u);
    EXPECT_TRUE(longLine.ends_with("... 414"));
}

} // namespace
} // namespace service
