/*
 * Takes backups in a loop on one background thread, which sleeps for the interval, copies the
 * database, logs the outcome and then deletes surplus old copies. The folder is the only record of
 * earlier backups, so each round reads it afresh and recognises its files by the exact shape of
 * their names. The mutex guards just the stop flag, which ends the loop.
 */
#include "service/storage/sqlite/ScheduledBackups.h"

#include "service/storage/sqlite/SqliteBackup.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

namespace service {

namespace fs = std::filesystem;

std::string ScheduledBackupName(std::time_t when) {
    return "highscores-" + BackupTimeStamp(when) + ".sqlite";
}

namespace {

// Whether `name` is what ScheduledBackupName makes, followed by `suffix`.
bool IsScheduledName(const std::string& name, std::string_view suffix) {
    const std::string sample = ScheduledBackupName(0);
    if (name.size() != sample.size() + suffix.size() || !name.starts_with("highscores-") ||
        !std::string_view(name).ends_with(std::string(".sqlite") + std::string(suffix))) {
        return false;
    }
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const bool digit = sample[i] >= '0' && sample[i] <= '9';
        // Digits must stand where the sample has them and the rest must match:
        // highscores-2026121xT093000Z.sqlite fails at the x. Whether the digits form a real date
        // is not checked.
        if (digit != (name[i] >= '0' && name[i] <= '9') || (!digit && name[i] != sample[i])) {
            return false;
        }
    }
    return true;
}

// The names of the entries of `folder`; what could be read of them.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

} // namespace

ScheduledBackups::ScheduledBackups(std::string database, fs::path folder, std::chrono::seconds every, unsigned keep,
                                   LogFormat logFormat)
    : database_(std::move(database)), folder_(std::move(folder)), every_(every), keep_(keep), logFormat_(logFormat) {}

ScheduledBackups::~ScheduledBackups() {
    Stop();
}

bool ScheduledBackups::Start(std::string& error) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start the backup thread: ") + e.what();
        return false;
    }
    return true;
}

void ScheduledBackups::Stop() {
    {
        // Set under the mutex, or the notification could fall between the loop's check of the flag
        // and its sleep and be lost.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // False if the thread never started or was already joined, so the destructor may follow an
    // explicit Stop().
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ScheduledBackups::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted from the end of the last one, so two never fall in one second and share a name.
    while (!wake_.wait_for(lock, every_, [this] { return stopping_; })) {
        // Released during the backup so that Stop() can set the flag meanwhile; the next wait sees
        // it before sleeping.
        lock.unlock();
        TakeOne();
        lock.lock();
    }
}

void ScheduledBackups::TakeOne() {
    const auto names = NamesIn(folder_);
    std::error_code code;
    for (const auto& name : names) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (IsScheduledName(name, std::string(kBackupTemporarySuffix) + suffix)) {
                fs::remove(folder_ / name, code);
            }
        }
    }
    const fs::path out = folder_ / ScheduledBackupName(std::time(nullptr));
    std::string error;
    if (!BackupSqlite(database_, out, error)) {
        WriteLog(logFormat_,
                 LogEvent{LogLevel::Error,
                          "backup-failed",
                          "backup failed: " + error + "; next try in " + std::to_string(every_.count()) + " s",
                          {{"error", error}, {"retry_seconds", std::int64_t{every_.count()}}}});
        // Leaving before the pruning means a failed backup never costs an older one.
        return;
    }
    WriteLog(logFormat_,
             LogEvent{LogLevel::Info, "backup-written", "backup written: " + out.string(), {{"file", out.string()}}});
    std::vector<std::string> finished;
    for (const auto& name : NamesIn(folder_)) {
        if (IsScheduledName(name, "")) {
            finished.push_back(name);
        }
    }
    std::ranges::sort(finished);
    // With 5 finished and 3 to keep, indexes 0 and 1 go, the oldest. Adding to i, not subtracting
    // from the unsigned size, avoids wrapping when fewer exist.
    for (std::size_t i = 0; i + keep_ < finished.size(); ++i) {
        fs::remove(folder_ / finished[i], code);
    }
}

} // namespace service
