/*
 * Formats one line per request and writes lines to standard error. Text fields are escaped first,
 * so a space or line break inside one cannot split the record.
 */
#include "service/RequestLog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace service {
namespace {

constexpr std::size_t kMaxLoggedPath = 256;

std::string Printable(std::string_view text)
{
    std::string out;
    for (const unsigned char c : text.substr(0, kMaxLoggedPath)) {
        // The backslash is escaped as well, so a literal "\x41" in a request cannot be mistaken
        // for an escape made here.
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    // The limit counts input bytes: 256 escaped ones already take 1024 characters.
    if (text.size() > kMaxLoggedPath) {
        out += "...";
    }
    return out.empty() ? "-" : out;
}

} // namespace

std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view client,
                          std::string_view method, std::string_view rawTarget, std::optional<unsigned> status)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Leaves the query out of the log. Without a '?', find returns npos and the whole target is
    // kept.
    const auto path = rawTarget.substr(0, rawTarget.find('?'));
    return std::string(stamp) + " " + Printable(client) + " " + Printable(method) + " " + Printable(path) + " " +
           (status ? std::to_string(*status) : std::string("-"));
}

void WriteLogLine(const std::string& line)
{
    const std::string whole = line + "\n";
    // Best effort: a log that cannot be written must not stop the service.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, whole.data(), whole.size());
}

} // namespace service
