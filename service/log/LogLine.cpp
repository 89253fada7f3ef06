#include "service/log/LogLine.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace service {
namespace {

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    return "info";
}

} // namespace

std::string LogTimeStamp(std::chrono::system_clock::time_point when) {
    // Requests come many to the second: the text of the last second is kept per thread.
    thread_local std::time_t cachedSeconds = -1;
    thread_local std::string cached;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    if (seconds != cachedSeconds) {
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        cached = stamp;
        cachedSeconds = seconds;
    }
    return cached;
}

std::string FormatLog(LogFormat format, std::chrono::system_clock::time_point when, const LogEvent& event) {
    if (format == LogFormat::Text) {
        return event.stamped ? LogTimeStamp(when) + " " + event.text : event.text;
    }
    // Ordered: time, level and event lead every line, as a person scanning the log reads them.
    nlohmann::ordered_json line{{"time", LogTimeStamp(when)},
                                {"level", LevelName(event.level)},
                                {"event", event.event},
                                {"message", event.text}};
    for (const auto& [name, value] : event.fields) {
        std::visit([&line, &name](const auto& v) { line[name] = v; }, value);
    }
    // Text from outside (an error message, a file name) may be any bytes: JSON needs UTF-8.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void WriteWhole(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // best effort: a log that cannot be written must not stop the service
        }
        done += static_cast<std::size_t>(written);
    }
}

void WriteLog(LogFormat format, const LogEvent& event) {
    WriteWhole(STDERR_FILENO, FormatLog(format, std::chrono::system_clock::now(), event) + "\n");
}

} // namespace service
