#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Why a request did not count as answered.
enum class Failure { Connect, Send, Receive, TimedOut, EmptyReply, Status, NoList };

// What one kind of request (the download of a save cycle, the save itself, ...) came to.
struct RequestTally {
    std::uint64_t ok = 0;
    std::vector<std::uint32_t> latencyMicros; // connect to close, answered requests only
    std::map<Failure, std::uint64_t> failures;
    std::map<unsigned, std::uint64_t> statuses; // every status seen, answered or not

    void Merge(const RequestTally& other);
    std::uint64_t Failed() const;
};

struct LatencySummary {
    double p50Ms = 0;
    double p95Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

// Nearest-rank percentiles; all zero when nothing was measured.
LatencySummary Summarize(std::vector<std::uint32_t> latencyMicros);

const char* FailureName(Failure failure);

// "connect 3, status 12 (429: 12)" or "none".
std::string DescribeFailures(const RequestTally& tally);

} // namespace bench
