#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace service {

// Writes a consistent copy of the SQLite file `database` to `out` while a service may be saving
// to it: one VACUUM INTO (a stepwise copy starts over at every commit, so under load it never
// ends) into `out`.tmp, which must pass the integrity check, is synced and then renamed over
// `out`. No temporary file is left on failure. False with why in `error`.
bool BackupSqlite(const std::string& database, const std::filesystem::path& out, std::string& error);

// Puts `backup` in place of the SQLite file `database`, which no service may be using (see
// ServiceLock). A backup that fails the integrity check, is not a highscore database or was
// written by a newer service is refused and the database left as it was. The database it
// replaces, and any write-ahead log of it, are kept beside it under `.before-restore-TIME`;
// their names go to `kept`. False with why in `error`.
bool RestoreSqlite(const std::string& database, const std::filesystem::path& backup, std::vector<std::string>& kept,
                   std::string& error);

// The exclusive lock on DATABASE.lock a serving service holds for as long as it runs, so that a
// restore cannot put a file under it. The kernel drops it when the process ends, however it ends.
class ServiceLock {
public:
    // Nothing when the lock is held elsewhere (then `held` is true) or the file cannot be made.
    static std::unique_ptr<ServiceLock> Take(const std::string& database, bool& held, std::string& error);
    ~ServiceLock();
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;

private:
    explicit ServiceLock(int fd) : fd_(fd) {}
    int fd_;
};

// The name of a scheduled backup taken at `when`: highscores-20261217T093000Z.sqlite (UTC), so
// that names sort as the times do.
std::string ScheduledBackupName(std::time_t when);

// Takes a backup of `database` into `folder` every `every`, on a thread of its own, and keeps
// the newest `keep` of them; one line on standard error per backup or failure. Temporary files
// a killed run left in `folder` are removed before each backup.
class ScheduledBackups {
public:
    ScheduledBackups(std::string database, std::filesystem::path folder, std::chrono::seconds every, unsigned keep);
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
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace service
