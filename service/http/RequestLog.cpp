/*
 * Formats one line per request and carries lines to a descriptor in batches. Add appends to
 * pending_ under the mutex; the thread swaps the batch out and writes it with the mutex released,
 * so a slow descriptor does not hold up the callers of Add. Start has to return before other
 * threads call Add, since Add looks at thread_ without the lock.
 */
#include "service/http/RequestLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace service {
namespace {

constexpr std::size_t kMaxLoggedPath = 256;

// Space and backslash are escaped too, so a field holds no separator and no made-up escape: "a b"
// becomes "a\x20b". The limit counts bytes before escaping, so 256 of them may give 1024
// characters, and the dots come on top.
std::string Printable(std::string_view text) {
    std::string out;
    for (const unsigned char c : text.substr(0, kMaxLoggedPath)) {
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    if (text.size() > kMaxLoggedPath) {
        out += "...";
    }
    return out.empty() ? "-" : out;
}

} // namespace

std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view client, std::string_view method,
                          std::string_view rawTarget, std::optional<unsigned> status, LogFormat format) {
    LogEvent event;
    event.event = "request";
    auto printedClient = Printable(client);
    auto printedMethod = Printable(method);
    auto path = Printable(rawTarget.substr(0, rawTarget.find('?')));
    event.text =
        printedClient + " " + printedMethod + " " + path + " " + (status ? std::to_string(*status) : std::string("-"));
    event.fields = {{"client", std::move(printedClient)},
                    {"method", std::move(printedMethod)},
                    {"path", std::move(path)},
                    {"status", status ? LogEvent::Value(std::int64_t{*status}) : LogEvent::Value(nullptr)}};
    return FormatLog(format, when, event);
}

BufferedLog::BufferedLog(int fd, std::chrono::milliseconds delay, std::size_t batchBytes)
    : fd_(fd), delay_(delay), batchBytes_(batchBytes) {}

BufferedLog::~BufferedLog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    // The thread has ended, so this needs no lock.
    Write(pending_);
}

bool BufferedLog::Start() {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void BufferedLog::Add(std::string_view line) {
    if (!thread_.joinable()) {
        Write(std::string(line) + "\n");
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Only the first line of a batch and the one that fills it need to wake the thread; in
        // between it is already counting down the delay.
        wake = pending_.empty() || pending_.size() + line.size() >= batchBytes_;
        pending_ += line;
        pending_ += '\n';
    }
    if (wake) {
        wake_.notify_one();
    }
}

void BufferedLog::Run() {
    std::string batch;
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
        wake_.wait_for(lock, delay_, [this] { return pending_.size() >= batchBytes_ || stopping_; });
        if (stopping_) {
            return; // the destructor writes the rest
        }
        // pending_ gets the emptied batch back, whose storage is reused.
        batch.swap(pending_);
        lock.unlock();
        Write(batch);
        batch.clear();
        lock.lock();
    }
}

void BufferedLog::Write(const std::string& text) const {
    WriteWhole(fd_, text);
}

} // namespace service
