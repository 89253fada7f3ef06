#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace service {

// How the service writes its log lines on standard error (--log-format).
enum class LogFormat { Text, Json };

enum class LogLevel { Info, Warning, Error };

// What a log line tells. In text, `text` as the service always wrote it, after the UTC time
// when `stamped`; in JSON one object on one line:
//   {"time":"2026-12-17T09:30:00Z","level":"info","event":"request","message":TEXT,FIELDS...}
// Field names and text are the caller's; they must not be time, level, event or message.
struct LogEvent {
    using Value = std::variant<std::string, std::int64_t, std::nullptr_t>;
    using Fields = std::vector<std::pair<std::string, Value>>;

    LogEvent() = default;
    LogEvent(LogLevel level, std::string event, std::string text, Fields fields = {}, bool stamped = true)
        : level(level), event(std::move(event)), text(std::move(text)), fields(std::move(fields)), stamped(stamped) {}

    LogLevel level = LogLevel::Info;
    std::string event; // a fixed word per kind of line: "request", "listening", "backup-written"
    std::string text;
    Fields fields;
    bool stamped = true;
};

std::string FormatLog(LogFormat format, std::chrono::system_clock::time_point when, const LogEvent& event);

// The UTC time of a log line, as 2026-12-17T09:30:00Z.
std::string LogTimeStamp(std::chrono::system_clock::time_point when);

// Writes all of `text` to `fd`, again after an interruption or a short write; gives up quietly
// on an error, as a log that cannot be written must not stop the service.
void WriteWhole(int fd, std::string_view text);

// Writes `event` at the time of now to standard error as one line, in one write: lines from
// several threads never mix.
void WriteLog(LogFormat format, const LogEvent& event);

} // namespace service
