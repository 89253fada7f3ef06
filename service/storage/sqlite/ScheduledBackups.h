#pragma once

#include "service/log/LogLine.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace service {

// The name of a scheduled backup taken at `when`: highscores-20261217T093000Z.sqlite (UTC), so
// that names sort as the times do.
std::string ScheduledBackupName(std::time_t when);

// Takes a backup of `database` into `folder` every `every`, on a thread of its own, and keeps
// the newest `keep` of them; one line on standard error per backup or failure. Temporary files
// a killed run left in `folder` are removed before each backup.
class ScheduledBackups {
public:
    ScheduledBackups(std::string database, std::filesystem::path folder, std::chrono::seconds every, unsigned keep,
                     LogFormat logFormat = LogFormat::Text);
    ~ScheduledBackups(); // Stop()
    ScheduledBackups(const ScheduledBackups&) = delete;
    ScheduledBackups& operator=(const ScheduledBackups&) = delete;

    bool Start(std::string& error);
    // Waits for a backup under way to finish; none after it.
    void Stop();

private:
    void Run();
    void TakeOne();

    const std::string database_;
    const std::filesystem::path folder_;
    const std::chrono::seconds every_;
    const unsigned keep_;
    const LogFormat logFormat_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace service
