/*
 * Checks how a status code is read from the start of a reply, and which codes count as a refusal.
 */
#include "net/HttpStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The code must be exactly three digits, one space after the version, and be followed by a space,
// a line end or the end of the reply. So "429" at the very end is read, while "40", "4034" and a
// code after two spaces give nothing. The version may lack its minor part, as in "HTTP/2", but not
// end in a bare dot.
TEST(HttpStatus, ReadsTheCodeOfAStatusLineOnly) {
    const struct {
        std::string reply;
        std::optional<int> code;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nsaved", 200},
        {"HTTP/1.1 403 Forbidden\r\n", 403},
        {"HTTP/1.0 500\r\n", 500},
        {"HTTP/1.0 429", 429},
        {"HTTP/1.0 403\n", 403}, // the line may end right after the code
        {"HTTP/1.1 302\r\nLocation: /elsewhere\r\n", 302},
        {"HTTP/2 503 Busy\n", 503},
        {"HTTP/1.0 404 Not Found", 404},
        {"", std::nullopt},
        {"thanks", std::nullopt},
        {"403 Forbidden", std::nullopt},
        {"http/1.0 403 Forbidden", std::nullopt}, // the name is case-sensitive
        {" HTTP/1.0 403 Forbidden", std::nullopt},
        {"HTTP/1.0 40", std::nullopt},
        {"HTTP/1.0 4034 Forbidden", std::nullopt},
        {"HTTP/1.0  403 Forbidden", std::nullopt},
        {"HTTP/x.0 403 Forbidden", std::nullopt},
        {"HTTP/1. 403 Forbidden", std::nullopt},
        {"HTTP/1.0 4x3 Forbidden", std::nullopt},
        {"kavrelhighscorestart,HTTP/1.0 403", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::HttpStatusCode(c.reply), c.code) << c.reply;
    }
}

TEST(HttpStatus, RefusalsAreRedirectsAndTheClientAndServerErrorClasses) {
    // 299 and 600 lie just outside the refused range, 300 and 599 just inside it.
    for (const int code : {100, 199, 200, 204, 299, 600})
        EXPECT_FALSE(net::IsRefusal(code)) << code;
    for (const int code : {300, 301, 302, 307, 399, 400, 403, 429, 499, 500, 503, 599})
        EXPECT_TRUE(net::IsRefusal(code)) << code;
}

} // namespace
