#pragma once

#include "service/log/LogLine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace service {

// One line per request: UTC time, client, method, path, status ("-" when the server answered
// on its own before the request reached the router). The query is left out, so keys never
// reach the log; bytes outside printable ASCII are written as \xNN. In JSON the same as the
// fields client, method, path and status (null for "-").
std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view client, std::string_view method,
                          std::string_view rawTarget, std::optional<unsigned> status,
                          LogFormat format = LogFormat::Text);

// Collects whole lines and writes them to a descriptor in few calls, from its own thread: a
// line goes out at most `delay` after it was added, sooner when `batchBytes` are waiting, and
// whatever is left when the log is destroyed. Lines never mix, as every write holds whole lines.
// Without the thread (not started, or it could not start) every line is written at once.
class BufferedLog {
public:
    explicit BufferedLog(int fd, std::chrono::milliseconds delay = std::chrono::milliseconds(20),
                         std::size_t batchBytes = 32 * 1024);
    BufferedLog(const BufferedLog&) = delete;
    BufferedLog& operator=(const BufferedLog&) = delete;
    ~BufferedLog();

    bool Start();

    // `line` without its line feed.
    void Add(std::string_view line);

private:
    void Run();
    void Write(const std::string& text) const;

    const int fd_;
    const std::chrono::milliseconds delay_;
    const std::size_t batchBytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace service
