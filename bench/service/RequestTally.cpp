#include "bench/service/RequestTally.h"

#include <algorithm>
#include <cmath>

namespace bench {

void RequestTally::Merge(const RequestTally& other) {
    ok += other.ok;
    latencyMicros.insert(latencyMicros.end(), other.latencyMicros.begin(), other.latencyMicros.end());
    for (const auto& [failure, count] : other.failures) {
        failures[failure] += count;
    }
    for (const auto& [status, count] : other.statuses) {
        statuses[status] += count;
    }
}

std::uint64_t RequestTally::Failed() const {
    std::uint64_t total = 0;
    for (const auto& [failure, count] : failures) {
        total += count;
    }
    return total;
}

LatencySummary Summarize(std::vector<std::uint32_t> latencyMicros) {
    if (latencyMicros.empty()) {
        return {};
    }
    std::sort(latencyMicros.begin(), latencyMicros.end());
    const auto at = [&](double fraction) {
        const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(latencyMicros.size())));
        return static_cast<double>(latencyMicros[std::max<std::size_t>(rank, 1) - 1]) / 1000.0;
    };
    return LatencySummary{at(0.50), at(0.95), at(0.99), static_cast<double>(latencyMicros.back()) / 1000.0};
}

const char* FailureName(Failure failure) {
    switch (failure) {
    case Failure::Connect:
        return "connect";
    case Failure::Send:
        return "send";
    case Failure::Receive:
        return "receive";
    case Failure::TimedOut:
        return "timeout";
    case Failure::EmptyReply:
        return "empty-reply";
    case Failure::Status:
        return "status";
    case Failure::NoList:
        return "no-list";
    }
    return "?";
}

std::string DescribeFailures(const RequestTally& tally) {
    std::string text;
    for (const auto& [failure, count] : tally.failures) {
        text += (text.empty() ? "" : ", ") + std::string(FailureName(failure)) + " " + std::to_string(count);
    }
    std::string refused;
    for (const auto& [status, count] : tally.statuses) {
        if (status != 200) {
            refused += (refused.empty() ? "" : ", ") + std::to_string(status) + ": " + std::to_string(count);
        }
    }
    if (!refused.empty()) {
        text += " (" + refused + ")";
    }
    return text.empty() ? "none" : text;
}

} // namespace bench
