#pragma once

// What the socket exchange tests of every platform share: the request they send, short limits
// and an exchange that records its steps.
#include "platform/SocketExchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace exchangetest {

using namespace std::chrono_literals;
using platform::ExchangeStep;
using Steps = std::vector<ExchangeStep>;

inline const std::string kLoopback = "127.0.0.1";

inline std::vector<std::uint8_t> PaddedBlock(const std::string& text, std::size_t size) {
    std::vector<std::uint8_t> block(size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), block.begin());
    return block;
}

inline std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Letters only, so no zero byte cuts the reply short.
inline std::string Letters(std::size_t length) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

inline const std::vector<std::uint8_t> kRequest = PaddedBlock("GET /list?game=2 HTTP/1.0\r\n\r\n", 256);

// Short limits: a fault shows up as a failure within a second or two, never as a hang.
inline platform::ExchangeLimits QuickLimits(std::chrono::milliseconds receiveTimeout = 2000ms) {
    platform::ExchangeLimits limits;
    limits.connectTimeout = 1000ms;
    limits.receiveTimeout = receiveTimeout;
    return limits;
}

struct Observed {
    platform::ExchangeResult result;
    Steps steps;
};

inline Observed Exchange(const std::string& host, std::uint16_t port, const std::vector<std::uint8_t>& block,
                         const platform::ExchangeLimits& limits = QuickLimits()) {
    Observed run;
    run.result = platform::ExchangeOverTcp(
        host, port, block, [&](ExchangeStep step) { run.steps.push_back(step); }, limits);
    return run;
}

} // namespace exchangetest
