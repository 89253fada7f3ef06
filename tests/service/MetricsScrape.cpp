/*
 * Turns the raw bytes of an HTTP exchange into values a test can compare, and polls a server until
 * it answers as wanted. A scrape runs through AnswerOf into a file, which a Python child process
 * parses and prints as one "series value" line per sample; those lines are read back into a map.
 * Nothing is shared between calls except the file, which stays behind for the caller.
 */
#include "MetricsScrape.h"

#include "RawClient.h"
#include "ServiceProcess.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace service::test {
namespace {

// Debian's interpreter, where python3-prometheus-client is installed.
constexpr const char* kParse = R"(
import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for s in family.samples:
        labels = ",".join(k + "=" + v for k, v in sorted(s.labels.items()))
        print((s.name + "{" + labels + "}" if labels else s.name) + " " + repr(float(s.value)))
)";

} // namespace

HttpAnswer AnswerOf(const std::string& bytes) {
    HttpAnswer answer;
    answer.head = HeadOf(bytes);
    answer.body = BodyOf(bytes);
    // In "HTTP/1.1 200 OK" the status is the three characters from offset 9, so 12 bytes are the
    // least that hold it; anything shorter keeps 0.
    if (bytes.starts_with("HTTP/1.") && bytes.size() >= 12) {
        answer.status = static_cast<unsigned>(std::stoul(bytes.substr(9, 3)));
    }
    return answer;
}

std::map<std::string, double> ParsedSamples(const std::filesystem::path& file) {
    const auto run = RunProgram("/usr/bin/python3", {"-c", kParse, file.string()}, std::chrono::seconds(20));
    std::map<std::string, double> samples;
    // An exception in the parser ends Python with a non-zero code, which becomes the empty map.
    if (run.exitCode != 0) {
        return samples;
    }
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the last space, since a label value may hold spaces but the number cannot:
        // "a{b=x y} 2.0" gives "a{b=x y}" and 2.
        const auto space = line.rfind(' ');
        if (space != std::string::npos) {
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
    }
    return samples;
}

std::map<std::string, double> ScrapedSamples(std::uint16_t port, const std::filesystem::path& file) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(file) << AnswerOf(RawExchange(port, "GET /metrics HTTP/1.0\r\n\r\n").bytes).body;
    return ParsedSamples(file);
}

bool WaitForStatus(std::uint16_t port, const std::string& path, unsigned status, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    RawOptions options;
    options.timeout = std::chrono::milliseconds(3000);
    while (true) {
        // Asked before the deadline is looked at, so even a limit of zero gets one try, and a call
        // may outlast its limit by one exchange. No answer reads as status 0 and is tried again.
        if (AnswerOf(RawExchange(port, request, options).bytes).status == status) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Another process changes state: nothing to wait on but the answer itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace service::test
