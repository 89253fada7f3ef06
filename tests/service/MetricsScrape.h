#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace service::test {

// A whole HTTP answer split up: the status (0 when there was none), the head and the body.
struct HttpAnswer {
    unsigned status = 0;
    std::string head;
    std::string body;
};

HttpAnswer AnswerOf(const std::string& bytes);

// The samples of an exposition in `file` as Python's prometheus_client parser reads them, by
// series: `name{label=value,...}` with the labels in name order (just `name` without labels).
// Empty when it does not parse.
std::map<std::string, double> ParsedSamples(const std::filesystem::path& file);

// A scrape of /metrics on 127.0.0.1:`port`, kept in `file` and parsed as above.
std::map<std::string, double> ScrapedSamples(std::uint16_t port, const std::filesystem::path& file);

// Asks for `path` on 127.0.0.1:`port` until it is answered with `status`; false when `limit`
// passed first.
bool WaitForStatus(std::uint16_t port, const std::string& path, unsigned status, std::chrono::milliseconds limit);

} // namespace service::test
